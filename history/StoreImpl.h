#pragma once
// What the two halves of the store share: its state and the file's handle.
// Not for use outside history/.
#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "history/HistoryStore.h"

namespace history {

// A prepared statement, finalized with its owner.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(s); }
};

inline constexpr int64_t kMinuteMs = 60'000;

// The first millisecond of the UTC minute of `utcMs`.
inline int64_t minuteOf(int64_t utcMs) {
  int64_t m = utcMs / kMinuteMs;
  if (utcMs < 0 && utcMs % kMinuteMs != 0) --m;  // floor, also before 1970
  return m * kMinuteMs;
}

// The status cell, message and doing of a stored reading as the outcome it
// was written from.
modbus::Error errorOf(const std::string& status, const char* message, const char* doing);
// Sixteen type codes from their blob; nullopt for NULL or a blob of another size.
std::optional<std::array<uint16_t, module::kChannels>> codesOf(const void* blob, int bytes);

struct HistoryStore::Impl {
  std::string path;
  sqlite3* db = nullptr;
  bool readOnly = false;
  modbus::LineClock* clock = nullptr;
  int keepDays = 0;
  Statement insertReading, upsertMinute, insertLine, findLine, insertTypes, findTypes, pruneReadings, pruneMinutes,
      markMinutes;
  std::map<std::string, int64_t, std::less<>> lineIds;
  std::map<std::string, int64_t> typeSetIds;  // by blob
  bool inBatch = false;
  int64_t batchStartUs = 0;
  // The values of the readings not yet in the minute table (those from
  // minutes_through on), by minute: added to the file's when a minute is
  // over, not at each commit, which would cost most of the store's time.
  struct Agg {
    int64_t n = 0, sum = 0;
    int min = 0, max = 0;
  };
  std::map<std::tuple<int64_t, int, int, int64_t>, Agg> minutes;  // line id, station, ch, minute
  int64_t minutesWrittenAt = INT64_MIN;  // the newest reading's minute when they were last written
  int64_t newestUtcMs = INT64_MIN;
  int64_t lastPruneUtcMs = INT64_MIN;
  bool pruneMore = true;

  ~Impl() {
    // The statements first: a connection with live statements stays open.
    for (Statement* s : {&insertReading, &upsertMinute, &insertLine, &findLine, &insertTypes, &findTypes,
                         &pruneReadings, &pruneMinutes, &markMinutes}) {
      sqlite3_finalize(s->s);
      s->s = nullptr;
    }
    if (db) sqlite3_close(db);
  }

  modbus::Error fail(const std::string& what) const {
    return modbus::makeError(modbus::Status::FileError,
                             path + ": " + what + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string()));
  }
  modbus::Result<void> exec(const char* sql, const char* what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(what);
    return modbus::success();
  }
  modbus::Result<void> prepare(Statement& st, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st.s, nullptr) != SQLITE_OK)
      return fail("cannot prepare a statement");
    return modbus::success();
  }

  // `sql` prepared with ?1, ?2 and ?3 bound to the span's from, to and line
  // (NULL for every line).
  modbus::Result<void> query(Statement& st, const char* sql, const Span& span);
  // The id of a name in a small dictionary table, made when new.
  modbus::Result<int64_t> idOf(Statement& find, Statement& insert, const void* key, int bytes, bool blob);
  modbus::Result<void> begin();
  modbus::Result<void> prune();
  void addValue(int64_t lineId, int station, int ch, int64_t utcMs, int v);
  // The values that the minute table lacks, from the readings: at open
  // (after a kill) and after a commit that failed.
  modbus::Result<void> rebuildMinutes();
  // Adds the values kept in memory to the minute table and moves its mark
  // past the last reading, in the open transaction.
  modbus::Result<void> writeMinutes();
  // Prunes and commits; the minute table gets its values once a new minute
  // has begun, or with `allMinutes` (close, a query of it). On failure the
  // batch is rolled back: what it held is lost, the file is as at the last
  // commit.
  modbus::Result<void> commit(bool allMinutes);
};

}  // namespace history
