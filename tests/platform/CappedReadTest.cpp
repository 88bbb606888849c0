// The reader of every file a user hands in, on paths that are no plain file:
// each read ends, soon, with at most the cap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/CappedRead.h"
#include "tests/support/TempDir.h"

namespace {

using platform::CappedRead;

struct PathCase {
  const char* name;
  std::string path;  // "@x": the file x of the test's folder
  CappedRead outcome;
  std::string text;   // what is read
  std::string error;  // a part of the message
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class CappedReadPaths : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    dir.write("small", "abc");
    dir.write("at-cap", std::string(1000, 'x'));
    dir.write("over-cap", std::string(1001, 'x'));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  }
  testsupport::TempDir dir;
};

TEST_P(CappedReadPaths, EndsWithTheCap) {
  const PathCase& c = GetParam();
  const std::string path = c.path[0] == '@' ? dir.file(c.path.substr(1)) : c.path;
  std::string text = "left over", error;
  EXPECT_EQ(platform::readCapped(path, 1000, text, error), c.outcome) << error;
  EXPECT_EQ(text, c.text);
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
  if (c.outcome != CappedRead::Read) {
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CappedReadPaths,
    ::testing::Values(PathCase{"PlainFile", "@small", CappedRead::Read, "abc", ""},
                      PathCase{"JustTheCap", "@at-cap", CappedRead::Read, std::string(1000, 'x'), ""},
                      PathCase{"OneByteOver", "@over-cap", CappedRead::Failed, "", "larger than 1000 bytes"},
                      PathCase{"Missing", "@nothing", CappedRead::Missing, "", "cannot be read"},
                      PathCase{"Folder", "@", CappedRead::Failed, "", "is a folder"},
                      PathCase{"EndlessDevice", "/dev/zero", CappedRead::Failed, "", "larger than 1000 bytes"},
                      // Nobody writes: empty at once, no wait for a writer.
                      PathCase{"FifoWithoutWriter", "@fifo", CappedRead::Read, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CappedReadPipes, AWriterIsReadToItsEndAndASilentOneIsGivenUp) {
  testsupport::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that has written and gone: its bytes, then the end (`keep`
  // holds the pipe, and its bytes, until the reader comes).
  const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "plan", 4), 4);
  ::close(w);
  std::string text, error;
  EXPECT_EQ(platform::readCapped(fifo, 1000, text, error), CappedRead::Read) << error;
  EXPECT_EQ(text, "plan");
  ::close(keep);

  // A writer that stays and says nothing: given up when the wait is over
  // (none here), never waited on for ever.
  const int silent = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(platform::readCapped(fifo, 1000, text, error, 0), CappedRead::Failed);
  EXPECT_NE(error.find("not ended within 0 s"), std::string::npos) << error;
  EXPECT_EQ(text, "");
  ::close(silent);
}

extern "C" void onTestSignal(int) {}

// Ctrl-C under a handler that only sets a flag (as qv64k-cli has) ends the
// wait on a silent pipe at once instead of after the time allowed (30 s
// here: without it the test fails then, never hangs).
TEST(CappedReadPipes, ASignalEndsTheWait) {
  testsupport::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int silent = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(silent, 0);
  struct sigaction sa {}, old {};
  sa.sa_handler = onTestSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  std::atomic<bool> done{false};
  std::string text, error;
  CappedRead outcome = CappedRead::Read;
  std::thread reader([&] {
    outcome = platform::readCapped(fifo, 1000, text, error, 30'000);
    done = true;
  });
  // A signal that comes before the reader waits is spent on nothing: the
  // next one finds it waiting.
  while (!done) {
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::yield();
  }
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ::close(silent);
  EXPECT_EQ(outcome, CappedRead::Failed);
  EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
}

}  // namespace
