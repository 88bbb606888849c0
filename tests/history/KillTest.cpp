// A writer killed with SIGKILL while it appends: the file is whole, every
// reading it had reported committed is there, the readings kept are the
// first ones it appended with nothing missing between them, the minute
// table agrees with them, and what is lost is at most its last batch (a
// batch is a second, HistoryStoreTest shows on the manual clock). The
// child runs on the real clock; the test goes by what it reports.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "tests/support/TempDir.h"

namespace {

std::vector<std::string> queryRow(const std::string& path, const char* q) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST(HistoryKill, AKilledWriterLosesAtMostItsLastBatchAndTheFileIsWhole) {
  testsupport::TempDir dir;
  const std::string db = dir.file("history.sqlite");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(QV64K_HISTORY_CHILD, QV64K_HISTORY_CHILD, db.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);

  // Reads the child's lines until `done` says so, the pipe ends, or a
  // bound that only a broken child reaches.
  std::string buffer;
  uint64_t appended = 0, committed = 0, largestBatch = 0, commits = 0;
  auto take = [&](const std::string& line) {
    unsigned long long n = 0;
    if (std::sscanf(line.c_str(), "appended %llu", &n) == 1) appended = n;
    if (std::sscanf(line.c_str(), "committed %llu", &n) == 1) {
      largestBatch = std::max<uint64_t>(largestBatch, n - committed);
      committed = n;
      ++commits;
    }
  };
  auto readUntil = [&](auto done) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < bound) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(got));
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1))
        take(buffer.substr(0, nl));
    }
    return done();
  };
  // Three commits, then the kill in the middle of the fourth batch.
  const bool ready = readUntil([&] { return commits >= 3 && appended > committed + 20; });
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  readUntil([] { return false; });  // what it said before it died
  ::close(fds[0]);
  ASSERT_TRUE(ready) << "the child did not commit three times: appended " << appended << ", committed " << committed;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(queryRow(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto kept = queryRow(db, "SELECT count(*), min(ch1 + 30000 * ch2), max(ch1 + 30000 * ch2) FROM readings");
  ASSERT_EQ(kept.size(), 3u);
  const uint64_t rows = std::stoull(kept[0]);
  EXPECT_GE(rows, committed) << "a reading reported committed is lost";
  EXPECT_EQ(kept[1], "0");
  EXPECT_EQ(std::stoull(kept[2]), rows - 1) << "the readings kept are not the first ones";
  EXPECT_LE(appended - std::min(appended, rows), largestBatch + 1)
      << "lost more than a batch: appended " << appended << ", kept " << rows;
  EXPECT_GT(appended, rows) << "the kill was meant to find a batch open";
  // The minute table counts no reading that was lost; the writer's next
  // start adds what it had not yet, so that each value kept counts once.
  const char* kCounted = "SELECT (SELECT coalesce(sum(n), 0) FROM minutes WHERE ch = 1), count(*) FROM readings";
  const auto before = queryRow(db, kCounted);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_LE(std::stoull(before[0]), rows);
  modbus::SteadyLineClock clock;
  auto reopened = history::HistoryStore::open(db, 90, clock);
  ASSERT_TRUE(reopened.ok());
  ASSERT_TRUE((*reopened)->close().ok());
  EXPECT_EQ(queryRow(db, kCounted), (std::vector<std::string>{std::to_string(rows), std::to_string(rows)}));
  EXPECT_EQ(queryRow(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
