/*
 * Keeps temperature readings in one SQLite file and reads them back by line, station and time.
 * append puts a reading into an open transaction and its values into minute totals in memory; a
 * later call that finds the batch a second old commits it, as no timer runs here. A commit also
 * prunes old rows and, once the minute has turned, adds the totals to the minute table. The
 * queries commit first, so they see what was appended. Impl holds the connection, the prepared
 * statements and the id caches, and after close both append and the queries return an error.
 */
#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <tuple>

#include "module/CsvLog.h"  // csvStatus: the status cell as the log writes it

namespace history {

using modbus::Status;

// A prepared statement, finalized with its owner.
struct Statement {
  // May stay null: sqlite3_finalize does nothing with a null pointer, so an owner that was never
  // prepared can be destroyed too.
  sqlite3_stmt* s = nullptr;
  Statement() = default;
  // A copy would finalize the same statement a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(s); }
};

namespace {

// Must agree with the number that kSchema inserts into schema_version; open and openForReading
// refuse a file with any other.
constexpr int kSchemaVersion = 1;
// Microseconds of the LineClock, unlike the constants below, which are in milliseconds of the
// readings' own UTC time.
constexpr int64_t kCommitEveryUs = 1'000'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMinuteMs = 60'000;
// Pruning goes in steps, so that a file that was away for days does not
// hold up the writer for long in one commit.
constexpr int kPruneStep = 20'000;
// Measured between the times of readings, not on a clock, so no pruning falls due while nothing is
// appended.
constexpr int64_t kPruneEveryMs = 60'000;

// A channel without a value is NULL in readings; the fault bits tell a faulty sensor from one that
// was off. minutes stores the sum and derives the mean, because sums can be added up later and
// means cannot. minutes_through holds the id of the first reading whose values minutes does not
// yet contain, hence 1 in a new file.
const char kSchema[] = R"sql(
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE lines (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE type_sets (id INTEGER PRIMARY KEY, codes BLOB NOT NULL UNIQUE);
CREATE TABLE readings (
  id INTEGER PRIMARY KEY,
  utc_ms INTEGER NOT NULL,
  line_id INTEGER NOT NULL REFERENCES lines(id),
  station INTEGER NOT NULL,
  status TEXT NOT NULL,
  message TEXT,
  doing TEXT,
  enabled INTEGER NOT NULL,
  fault INTEGER NOT NULL,
  type_set_id INTEGER REFERENCES type_sets(id),
  round_trip_us INTEGER NOT NULL,
  ch1 INTEGER, ch2 INTEGER, ch3 INTEGER, ch4 INTEGER, ch5 INTEGER, ch6 INTEGER, ch7 INTEGER, ch8 INTEGER,
  ch9 INTEGER, ch10 INTEGER, ch11 INTEGER, ch12 INTEGER, ch13 INTEGER, ch14 INTEGER, ch15 INTEGER, ch16 INTEGER
);
CREATE INDEX readings_by_time ON readings(utc_ms);
CREATE TABLE minutes (
  line_id INTEGER NOT NULL REFERENCES lines(id),
  station INTEGER NOT NULL,
  ch INTEGER NOT NULL,
  minute_utc_ms INTEGER NOT NULL,
  n INTEGER NOT NULL,
  min_tenths INTEGER NOT NULL,
  max_tenths INTEGER NOT NULL,
  sum_tenths INTEGER NOT NULL,
  mean_tenths REAL GENERATED ALWAYS AS (CAST(sum_tenths AS REAL) / n) VIRTUAL,
  PRIMARY KEY (line_id, station, ch, minute_utc_ms)
) WITHOUT ROWID;
CREATE INDEX minutes_by_time ON minutes(minute_utc_ms);
CREATE TABLE minutes_through (reading_id INTEGER NOT NULL);
INSERT INTO minutes_through VALUES (1);
INSERT INTO schema_version VALUES (1);
)sql";

// Ten fixed parameters, then the sixteen channels from parameter 11 on; append binds by these
// numbers.
const char kInsertReading[] =
    "INSERT INTO readings (utc_ms, line_id, station, status, message, doing, enabled, fault, type_set_id, "
    "round_trip_us, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ch9, ch10, ch11, ch12, ch13, ch14, ch15, ch16) "
    "VALUES (?,?,?,?,?,?,?,?,?,?, ?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// A minute can be written in several parts, so a second write merges with the first. A row with n
// 3, min 200, max 210 and sum 615 that gets one value of 220 becomes n 4, min 200, max 220 and sum
// 835, a mean of 208.75.
const char kUpsertMinute[] =
    "INSERT INTO minutes (line_id, station, ch, minute_utc_ms, n, min_tenths, max_tenths, sum_tenths) "
    "VALUES (?,?,?,?,?,?,?,?) ON CONFLICT (line_id, station, ch, minute_utc_ms) DO UPDATE SET "
    "n = n + excluded.n, min_tenths = min(min_tenths, excluded.min_tenths), "
    "max_tenths = max(max_tenths, excluded.max_tenths), sum_tenths = sum_tenths + excluded.sum_tenths";
// Column order is a contract with read, which fetches by number. The time span includes its start
// and leaves out its end, so adjoining spans share no reading.
const char kSelectReadings[] =
    "SELECT r.utc_ms, l.name, r.station, r.status, r.message, r.doing, r.enabled, r.fault, t.codes, "
    "r.round_trip_us, r.ch1, r.ch2, r.ch3, r.ch4, r.ch5, r.ch6, r.ch7, r.ch8, r.ch9, r.ch10, r.ch11, r.ch12, "
    "r.ch13, r.ch14, r.ch15, r.ch16 "
    "FROM readings r JOIN lines l ON l.id = r.line_id LEFT JOIN type_sets t ON t.id = r.type_set_id "
    "WHERE r.utc_ms >= ?1 AND r.utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3) ORDER BY r.utc_ms, r.id";

// The status cell back to the outcome it was written from.
modbus::Error errorOf(const std::string& status, const char* message, const char* doing) {
  modbus::Error e;
  e.message = message ? message : "";
  e.doing = doing ? doing : "";
  unsigned code = 0;
  // The exception cell holds a code as well as a status, so it is parsed before the plain texts
  // are compared: "exception 0B" gives code 11.
  if (std::sscanf(status.c_str(), "exception %2X", &code) == 1) {
    e.status = Status::Exception;
    e.exceptionCode = static_cast<int>(code);
    return e;
  }
  // Asks csvStatus for the text of each status until one matches, so a change of wording there
  // needs no second table here. The bounds assume that Ok is the lowest and FileError the highest
  // value.
  for (int s = static_cast<int>(Status::Ok); s <= static_cast<int>(Status::FileError); ++s) {
    modbus::Error probe;
    probe.status = static_cast<Status>(s);
    if (module::csvStatus(probe) == status) {
      e.status = probe.status;
      return e;
    }
  }
  // A status this program does not know (a later one): failed all the same.
  e.status = Status::BadLength;
  // The text of the cell would otherwise be lost, as the status alone no longer tells it.
  e.message = status + (e.message.empty() ? "" : ": " + e.message);
  return e;
}

// Packs each code low byte first whatever the host's byte order: 0x1234 becomes 34 12. codesOf is
// the inverse, and equal code sets must give equal blobs, because the blob is the key of
// typeSetIds and of the UNIQUE column.
std::string blobOf(const std::array<uint16_t, module::kChannels>& codes) {
  std::string b(2 * module::kChannels, '\0');
  for (size_t i = 0; i < codes.size(); ++i) {
    b[2 * i] = static_cast<char>(codes[i] & 0xFF);
    b[2 * i + 1] = static_cast<char>(codes[i] >> 8);
  }
  return b;
}

std::optional<std::array<uint16_t, module::kChannels>> codesOf(const void* blob, int bytes) {
  // The length is checked before any byte is read; a NULL column arrives here as a null pointer.
  if (!blob || bytes != 2 * module::kChannels) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(blob);
  std::array<uint16_t, module::kChannels> codes{};
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return codes;
}

int64_t minuteOf(int64_t utcMs) {
  // Division cuts towards zero, which is right only from 1970 on: 90,000 gives 60,000, but -1
  // would give 0 and needs the step down to -60,000.
  int64_t m = utcMs / kMinuteMs;
  if (utcMs < 0 && utcMs % kMinuteMs != 0) --m;  // floor, also before 1970
  return m * kMinuteMs;
}

}  // namespace

// The state behind one open file. inBatch mirrors whether a transaction is open, and minutes holds
// values of readings that are already inserted, committed or not.
struct HistoryStore::Impl {
  std::string path;
  sqlite3* db = nullptr;
  bool readOnly = false;
  // Not owned, so it must outlive the store. It stays null in a store opened for reading.
  modbus::LineClock* clock = nullptr;
  int keepDays = 0;
  Statement insertReading, upsertMinute, insertLine, findLine, insertTypes, findTypes, pruneReadings, pruneMinutes,
      markMinutes;
  // The transparent comparison lets append look up a string_view without building a string for
  // each reading.
  std::map<std::string, int64_t, std::less<>> lineIds;
  std::map<std::string, int64_t> typeSetIds;  // by blob
  bool inBatch = false;
  int64_t batchStartUs = 0;
  // The values of the readings not yet in the minute table (those from
  // minutes_through on), by minute: added to the file's when a minute is
  // over, not at each commit, which would cost most of the store's time.
  struct Agg {
    // While n is 0, min and max mean nothing; addValue sets both from the first value.
    int64_t n = 0, sum = 0;
    int min = 0, max = 0;
  };
  std::map<std::tuple<int64_t, int, int, int64_t>, Agg> minutes;  // line id, station, ch, minute
  // INT64_MIN matches no minute, so the first commit that holds a reading writes the totals at
  // once.
  int64_t minutesWrittenAt = INT64_MIN;  // the newest reading's minute when they were last written
  int64_t newestUtcMs = INT64_MIN;
  int64_t lastPruneUtcMs = INT64_MIN;
  // Starts true so that the first commit prunes. It also keeps prune from subtracting
  // lastPruneUtcMs while that is still INT64_MIN, which would overflow.
  bool pruneMore = true;

  ~Impl() {
    // The statements first: a connection with live statements stays open.
    for (Statement* s : {&insertReading, &upsertMinute, &insertLine, &findLine, &insertTypes, &findTypes,
                         &pruneReadings, &pruneMinutes, &markMinutes}) {
      sqlite3_finalize(s->s);
      // The members' own destructors run after this body and would finalize the same statements
      // again.
      s->s = nullptr;
    }
    if (db) sqlite3_close(db);
  }

  // Adds SQLite's text for the latest error on this connection, so it has to be called before
  // another SQLite call replaces that text.
  modbus::Error fail(const std::string& what) const {
    return modbus::makeError(Status::FileError,
                             path + ": " + what + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string()));
  }
  modbus::Result<void> exec(const char* sql, const char* what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(what);
    return modbus::success();
  }
  modbus::Result<void> prepare(Statement& st, const char* sql) {
    // The persistent flag tells SQLite that the statement will be kept and reused for long.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st.s, nullptr) != SQLITE_OK)
      return fail("cannot prepare a statement");
    return modbus::success();
  }

  // The id of a name in a small dictionary table, made when new.
  modbus::Result<int64_t> idOf(Statement& find, Statement& insert, const void* key, int bytes, bool blob) {
    // Two rounds: look the key up, and insert it only if the first round ended without a row. The
    // caller has begun the batch, so a new row belongs to the same transaction as the reading that
    // needs it.
    for (Statement* st : {&find, &insert}) {
      sqlite3_reset(st->s);
      if (blob) sqlite3_bind_blob(st->s, 1, key, bytes, SQLITE_TRANSIENT);
      else sqlite3_bind_text(st->s, 1, static_cast<const char*>(key), bytes, SQLITE_TRANSIENT);
      const int rc = sqlite3_step(st->s);
      if (st == &find && rc == SQLITE_ROW) {
        // Taken before the reset, after which the column can no longer be read.
        const int64_t id = sqlite3_column_int64(st->s, 0);
        sqlite3_reset(st->s);
        return id;
      }
      if (st == &insert) {
        sqlite3_reset(st->s);
        if (rc != SQLITE_DONE) return fail("cannot write");
        return sqlite3_last_insert_rowid(db);
      }
      if (rc != SQLITE_DONE) {
        sqlite3_reset(st->s);
        return fail("cannot read");
      }
    }
    return fail("cannot write");
  }

  // Opens a batch unless one is open, so each append can call it. The batch's age counts from here
  // and not from its latest reading, so a steady stream cannot put off the commit.
  modbus::Result<void> begin() {
    if (inBatch) return modbus::success();
    if (auto r = exec("BEGIN", "cannot start a transaction"); !r) return r;
    inBatch = true;
    batchStartUs = clock->nowUs();
    return modbus::success();
  }

  // Deletes what is more than keepDays older than the newest reading appended since opening. The
  // wall clock plays no part: opening an old file deletes nothing until something is appended.
  modbus::Result<void> prune() {
    if (newestUtcMs == INT64_MIN) return modbus::success();
    if (!pruneMore && newestUtcMs - lastPruneUtcMs < kPruneEveryMs) return modbus::success();
    const int64_t cutoff = newestUtcMs - static_cast<int64_t>(keepDays) * kDayMs;
    int changed = 0;
    for (Statement* st : {&pruneReadings, &pruneMinutes}) {
      sqlite3_reset(st->s);
      sqlite3_bind_int64(st->s, 1, cutoff);
      sqlite3_bind_int(st->s, 2, kPruneStep);
      if (sqlite3_step(st->s) != SQLITE_DONE) {
        sqlite3_reset(st->s);
        return fail("cannot prune");
      }
      sqlite3_reset(st->s);
      // The larger of the two counts decides, as either table may still have old rows after its
      // step.
      changed = std::max(changed, sqlite3_changes(db));
    }
    // A full step suggests that more is left, so the next commit prunes again without waiting for
    // the minute. With 20,000 rows deleted it goes on; with 19,999 it rests.
    pruneMore = changed >= kPruneStep;
    lastPruneUtcMs = newestUtcMs;
    return modbus::success();
  }

  void addValue(int64_t lineId, int station, int ch, int64_t utcMs, int v) {
    Agg& a = minutes[{lineId, station, ch, minuteOf(utcMs)}];
    // The test for n matters because min and max start at 0: a first value of 215 would otherwise
    // leave min at 0.
    if (a.n == 0 || v < a.min) a.min = v;
    if (a.n == 0 || v > a.max) a.max = v;
    a.sum += v;
    ++a.n;
  }

  // The values that the minute table lacks, from the readings: at open
  // (after a kill) and after a commit that failed.
  modbus::Result<void> rebuildMinutes() {
    // Emptied first, since the select finds the same readings again and would count them twice.
    minutes.clear();
    Statement st;
    if (auto r = prepare(st,
                         "SELECT line_id, station, utc_ms, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ch9, ch10, ch11, "
                         "ch12, ch13, ch14, ch15, ch16 FROM readings "
                         "WHERE id >= (SELECT reading_id FROM minutes_through)");
        !r)
      return r;
    int rc;
    // Columns 0 to 2 are line, station and time, so channel i + 1 is in column 3 + i. NULL
    // channels are skipped, as append skips them, so both ways give the same totals.
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
      for (int i = 0; i < module::kChannels; ++i)
        if (sqlite3_column_type(st.s, 3 + i) != SQLITE_NULL)
          addValue(sqlite3_column_int64(st.s, 0), sqlite3_column_int(st.s, 1), i + 1, sqlite3_column_int64(st.s, 2),
                   sqlite3_column_int(st.s, 3 + i));
    if (rc != SQLITE_DONE) return fail("cannot read the readings");
    return modbus::success();
  }

  // Adds the values kept in memory to the minute table and moves its mark
  // past the last reading, in the open transaction.
  modbus::Result<void> writeMinutes() {
    // Each entry is merged into its row by the upsert. An error part of the way through leaves the
    // map as it is; commit then rolls back the rows already written and fills the map anew from
    // the readings.
    for (const auto& [key, a] : minutes) {
      sqlite3_stmt* s = upsertMinute.s;
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, std::get<0>(key));
      sqlite3_bind_int(s, 2, std::get<1>(key));
      sqlite3_bind_int(s, 3, std::get<2>(key));
      sqlite3_bind_int64(s, 4, std::get<3>(key));
      sqlite3_bind_int64(s, 5, a.n);
      sqlite3_bind_int(s, 6, a.min);
      sqlite3_bind_int(s, 7, a.max);
      sqlite3_bind_int64(s, 8, a.sum);
      const int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return fail("cannot write the minute table");
    }
    sqlite3_reset(markMinutes.s);
    // Done in the same transaction as the values: if one could reach the file without the other,
    // the next open would count readings twice or leave them out.
    const int rc = sqlite3_step(markMinutes.s);
    sqlite3_reset(markMinutes.s);
    if (rc != SQLITE_DONE) return fail("cannot write the minute table");
    minutes.clear();
    minutesWrittenAt = newestUtcMs == INT64_MIN ? INT64_MIN : minuteOf(newestUtcMs);
    return modbus::success();
  }

  // Prunes and commits; the minute table gets its values once a new minute
  // has begun, or with `allMinutes` (close, a query of it). On failure the
  // batch is rolled back: what it held is lost, the file is as at the last
  // commit.
  modbus::Result<void> commit(bool allMinutes) {
    // Values can wait in memory with no batch open, either because an earlier commit left them
    // there or because open rebuilt them. They need a transaction of their own to be written.
    if (allMinutes && !inBatch && !minutes.empty())
      if (auto b = begin(); !b) return b;
    if (!inBatch) return modbus::success();
    modbus::Result<void> r;
    // Commits at 12:00:10 and 12:00:11 share a minute, so only the first writes the totals; the
    // first commit with a reading from 12:01 writes the rest of 12:00, along with what it has of
    // 12:01.
    if (allMinutes || (newestUtcMs != INT64_MIN && minuteOf(newestUtcMs) != minutesWrittenAt)) r = writeMinutes();
    if (r) r = prune();
    if (r) r = exec("COMMIT", "cannot commit");
    if (!r) {
      // The result is ignored because the failure may have ended the transaction already, and
      // ROLLBACK then only reports that none is open.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      (void)rebuildMinutes();
    }
    // Cleared on success and on failure alike, so the next append begins a new transaction.
    inBatch = false;
    return r;
  }
};

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The last commit can fail and a destructor has no way to report it; a caller that needs to know
// calls close first.
HistoryStore::~HistoryStore() { (void)close(); }

namespace {

// A path that exists must be a regular file: SQLite would block on a FIFO
// or take a device for a database.
modbus::Result<void> checkPath(const std::string& path, bool mustExist) {
  struct stat st {};
  // With mustExist false a missing path passes, since SQLite will create the file. stat follows
  // symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) {
    if (mustExist) return modbus::makeError(Status::FileError, path + ": no such file");
    return modbus::success();
  }
  if (!S_ISREG(st.st_mode)) return modbus::makeError(Status::FileError, path + ": not a regular file");
  return modbus::success();
}

}  // namespace

// Opens or creates the file for writing. The order matters: settings, layout check, tables,
// statements, then the minute totals left over from the last run. On an early return the
// destructor of impl closes the connection.
modbus::Result<std::unique_ptr<HistoryStore>> HistoryStore::open(const std::string& path, int keepDays,
                                                                 modbus::LineClock& clock) {
  // With at least one day kept, the cutoff lies before the newest reading, so pruning cannot
  // delete that reading.
  if (keepDays < 1) return modbus::makeError(Status::BadInput, "keep_days: at least 1 day");
  if (auto ok = checkPath(path, false); !ok) return ok.error();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->clock = &clock;
  impl->keepDays = keepDays;
  // SQLite can set the handle even when opening fails, which is how fail gets its text and why
  // impl must still close it. NOMUTEX leaves out SQLite's own locking, so two threads must not use
  // one store at the same time.
  if (sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return impl->fail("cannot open");
  // Waits up to a second for a lock held by another connection before giving up with an error.
  sqlite3_busy_timeout(impl->db, 1000);
  sqlite3_extended_result_codes(impl->db, 1);
  // WAL: a reader (export) never waits for the writer, and a killed writer
  // leaves the last commit whole. FULL syncs the log at each commit, once
  // a second, so that a power cut also keeps all but the last second.
  if (auto r = impl->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF",
                          "cannot set up");
      !r)
    return r.error();
  // Stays 0 if the version table is empty, which the comparison below refuses.
  int version = 0;
  bool hasTables = false;
  {
    Statement st;
    if (auto r = impl->prepare(st, "SELECT name FROM sqlite_schema WHERE type = 'table'"); !r) return r.error();
    bool hasVersion = false;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      hasTables = true;
      if (std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0))) == "schema_version")
        hasVersion = true;
    }
    if (rc != SQLITE_DONE) return impl->fail("cannot read");
    // A database with other tables is turned away instead of getting ours added. A file without
    // tables, such as an empty one, counts as new.
    if (hasTables && !hasVersion) return impl->fail("not a history file of qv64k (no schema_version table)");
    if (hasVersion) {
      Statement v;
      if (auto r = impl->prepare(v, "SELECT max(version) FROM schema_version"); !r) return r.error();
      if (sqlite3_step(v.s) == SQLITE_ROW) version = sqlite3_column_int(v.s, 0);
    }
  }
  if (!hasTables) {
    // One transaction makes the tables and their first rows together. A kill in between leaves no
    // half-made layout, which the next open would refuse.
    if (auto r = impl->exec((std::string("BEGIN;") + kSchema + "COMMIT;").c_str(), "cannot make the tables"); !r)
      return r.error();
    version = kSchemaVersion;
  }
  // Older and newer layouts are both refused; nothing here converts a file.
  if (version != kSchemaVersion)
    return modbus::makeError(Status::FileError, path + ": history layout version " + std::to_string(version) +
                                                    ", this program knows version " +
                                                    std::to_string(kSchemaVersion));
  // Comes after the tables exist, because preparing a statement looks its tables up. The deletes
  // put LIMIT in a subselect, since a DELETE with its own LIMIT needs a special build of SQLite.
  // minutes has no rowid, so its rows are picked by the full primary key.
  for (auto [st, sql] : std::initializer_list<std::pair<Statement*, const char*>>{
           {&impl->insertReading, kInsertReading},
           {&impl->upsertMinute, kUpsertMinute},
           {&impl->findLine, "SELECT id FROM lines WHERE name = ?"},
           {&impl->insertLine, "INSERT INTO lines (name) VALUES (?)"},
           {&impl->findTypes, "SELECT id FROM type_sets WHERE codes = ?"},
           {&impl->insertTypes, "INSERT INTO type_sets (codes) VALUES (?)"},
           {&impl->markMinutes,
            "UPDATE minutes_through SET reading_id = (SELECT coalesce(max(id), 0) + 1 FROM readings)"},
           {&impl->pruneReadings,
            "DELETE FROM readings WHERE id IN (SELECT id FROM readings WHERE utc_ms < ?1 LIMIT ?2)"},
           {&impl->pruneMinutes,
            "DELETE FROM minutes WHERE (line_id, station, ch, minute_utc_ms) IN (SELECT line_id, station, ch, "
            "minute_utc_ms FROM minutes WHERE minute_utc_ms < ?1 LIMIT ?2)"}})
    if (auto r = impl->prepare(*st, sql); !r) return r.error();
  // Recovers the values of readings that were committed before the last run ended but had not
  // reached the minute table.
  if (auto r = impl->rebuildMinutes(); !r) return r.error();
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
}

// Opens an existing file without creating or changing its tables. No clock and no writing
// statements are set up; append checks readOnly, and commitAll returns at once, so the queries
// work as they do on a writing store.
modbus::Result<std::unique_ptr<HistoryStore>> HistoryStore::openForReading(const std::string& path) {
  if (auto ok = checkPath(path, true); !ok) return ok.error();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->readOnly = true;
  if (sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return impl->fail("cannot open");
  sqlite3_busy_timeout(impl->db, 1000);
  // Declared after impl so that it is finalized before impl can close the connection on an error.
  Statement v;
  if (sqlite3_prepare_v2(impl->db, "SELECT max(version) FROM schema_version", -1, &v.s, nullptr) != SQLITE_OK)
    return impl->fail("not a history file of qv64k");
  // max over an empty table still gives one row, holding NULL, which reads as 0 and is refused
  // below.
  const int version = sqlite3_step(v.s) == SQLITE_ROW ? sqlite3_column_int(v.s, 0) : 0;
  if (version != kSchemaVersion)
    return modbus::makeError(Status::FileError, path + ": history layout version " + std::to_string(version) +
                                                    ", this program knows version " +
                                                    std::to_string(kSchemaVersion));
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
}

// Inserts one reading, good or failed, into the current batch. Success means that it is in the
// transaction, not yet that it is on disk. The error returned may also come from the commit that
// this call set off.
modbus::Result<void> HistoryStore::append(std::string_view line, const module::StationReading& r, int64_t utcMs) {
  Impl& m = *impl_;
  if (!m.db) return modbus::makeError(Status::FileError, m.path + ": the history is closed");
  if (m.readOnly) return modbus::makeError(Status::FileError, m.path + ": opened for reading only");
  // Must come before the id lookups, which may insert a line or a type set that belongs to the
  // same batch.
  if (auto b = m.begin(); !b) return b;
  auto lineId = m.lineIds.find(line);
  if (lineId == m.lineIds.end()) {
    // The length is passed along because a string_view need not end in a zero byte.
    auto id = m.idOf(m.findLine, m.insertLine, line.data(), static_cast<int>(line.size()), false);
    if (!id) return id.error();
    lineId = m.lineIds.emplace(std::string(line), *id).first;
  }
  // Stays empty for a reading without types; parameter 9 is then left unbound and the column
  // becomes NULL.
  std::optional<int64_t> typeSet;
  if (r.types) {
    const std::string blob = blobOf(*r.types);
    auto it = m.typeSetIds.find(blob);
    if (it == m.typeSetIds.end()) {
      auto id = m.idOf(m.findTypes, m.insertTypes, blob.data(), static_cast<int>(blob.size()), true);
      if (!id) return id.error();
      it = m.typeSetIds.emplace(blob, *id).first;
    }
    typeSet = it->second;
  }
  // One bit per channel, bit i for channel i + 1: channels 1 and 3 enabled give 5. enabled is
  // stored for a failed reading too, while a fault is noted only for a good one.
  int enabled = 0, fault = 0;
  for (int i = 0; i < module::kChannels; ++i) {
    if (r.enabled[i]) enabled |= 1 << i;
    if (r.ok() && r.enabled[i] && r.temps[i].fault()) fault |= 1 << i;
  }
  sqlite3_stmt* s = m.insertReading.s;
  sqlite3_reset(s);
  // A reset keeps the old bindings. Without this, a channel with no value would be stored with the
  // value of the reading before it.
  sqlite3_clear_bindings(s);
  const std::string status = module::csvStatus(r.error);
  sqlite3_bind_int64(s, 1, utcMs);
  sqlite3_bind_int64(s, 2, lineId->second);
  sqlite3_bind_int(s, 3, r.station);
  sqlite3_bind_text(s, 4, status.c_str(), -1, SQLITE_TRANSIENT);
  // A good reading leaves both texts NULL, which errorOf turns back into empty strings.
  if (!r.ok()) {
    sqlite3_bind_text(s, 5, r.error.message.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 6, r.error.doing.c_str(), -1, SQLITE_TRANSIENT);
  }
  sqlite3_bind_int(s, 7, enabled);
  sqlite3_bind_int(s, 8, fault);
  if (typeSet) sqlite3_bind_int64(s, 9, *typeSet);
  sqlite3_bind_int64(s, 10, r.roundTripUs);
  // Decides both which columns are filled and which values enter the minute totals, so that a
  // rebuild from the columns arrives at the same totals.
  auto hasValue = [&](int i) { return r.ok() && r.enabled[i] && !r.temps[i].fault(); };
  for (int i = 0; i < module::kChannels; ++i)
    if (hasValue(i)) sqlite3_bind_int(s, 11 + i, r.temps[i].tenths);  // else NULL
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) {
    // Built before the calls below, as rebuildMinutes uses the connection and could replace the
    // error text.
    auto e = m.fail("cannot write a reading");
    // Some errors (a full disk) end the transaction: its batch is lost.
    if (sqlite3_get_autocommit(m.db)) {
      // Autocommit is back on only if SQLite has ended the transaction. In the other case the
      // batch stays open with its earlier readings, and just this one is missing.
      m.inBatch = false;
      (void)m.rebuildMinutes();
      pending_ = 0;
    }
    return e;
  }
  // Only after the insert has succeeded, so the totals hold no value whose reading was not stored.
  for (int i = 0; i < module::kChannels; ++i)
    if (hasValue(i)) m.addValue(lineId->second, r.station, i + 1, utcMs, r.temps[i].tenths);
  ++pending_;
  // Moves forward only: a reading that arrives late, with an older time, does not pull back the
  // pruning cutoff or the current minute.
  if (utcMs > m.newestUtcMs) m.newestUtcMs = utcMs;
  return commitIfDue();
}

// Commits once the batch is a second old: begun at 5,000,000 us, it stays open at 5,999,999 and is
// committed at 6,000,000. It acts only when called, so after the last append a batch waits for
// another call, a query or close.
modbus::Result<void> HistoryStore::commitIfDue() {
  Impl& m = *impl_;
  if (!m.inBatch || !m.clock || m.clock->nowUs() - m.batchStartUs < kCommitEveryUs) return modbus::success();
  return flush();
}

// Makes the readings durable; their minute values may stay in memory, from where a later commit or
// a rebuild brings them into the table.
modbus::Result<void> HistoryStore::flush() { return commitAll(false); }

// Succeeds without doing anything on a closed store or one opened for reading, which lets the
// queries call it in either case.
modbus::Result<void> HistoryStore::commitAll(bool allMinutes) {
  Impl& m = *impl_;
  if (!m.db || m.readOnly) return modbus::success();
  auto r = m.commit(allMinutes);
  if (r) committed_ += pending_;
  // Zeroed on failure too, because the rollback has dropped those readings; committed_ counts only
  // what reached the file.
  pending_ = 0;
  return r;
}

// Writes the open batch and the remaining minute totals, then releases the file even if that write
// failed. A second call finds no connection and succeeds.
modbus::Result<void> HistoryStore::close() {
  if (!impl_ || !impl_->db) return modbus::success();
  auto r = commitAll(true);
  for (Statement* s : {&impl_->insertReading, &impl_->upsertMinute, &impl_->insertLine, &impl_->findLine,
                       &impl_->insertTypes, &impl_->findTypes, &impl_->pruneReadings, &impl_->pruneMinutes,
                       &impl_->markMinutes}) {
    sqlite3_finalize(s->s);
    s->s = nullptr;
  }
  // The error of the commit, if there was one, is kept in preference to that of closing, as it
  // tells of lost readings.
  if (sqlite3_close(impl_->db) != SQLITE_OK && r) r = impl_->fail("cannot close");
  // Marks the store as closed for the checks at the head of append and the queries, and for the
  // destructor of Impl.
  impl_->db = nullptr;
  return r;
}

// Commits the batch, then hands over the readings of the span in order of time. A false from each
// stops the read without an error.
modbus::Result<void> HistoryStore::read(const Span& span, const std::function<bool(const StoredReading&)>& each) {
  Impl& m = *impl_;
  if (!m.db) return modbus::makeError(Status::FileError, m.path + ": the history is closed");
  if (auto f = flush(); !f) return f;
  Statement st;
  if (auto r = m.prepare(st, kSelectReadings); !r) return r;
  sqlite3_bind_int64(st.s, 1, span.fromUtcMs);
  sqlite3_bind_int64(st.s, 2, span.toUtcMs);
  // Left unbound without a line, so ?3 is NULL and the condition holds for every line.
  if (span.line) sqlite3_bind_text(st.s, 3, span.line->c_str(), -1, SQLITE_TRANSIENT);
  // A table for stations 0 to 255 makes the test for each row a single look-up however many
  // stations are asked for. Numbers outside that range are dropped, so a span asking only for
  // station 300 finds nothing.
  std::array<bool, 256> wanted{};
  for (int s : span.stations)
    if (s >= 0 && s < 256) wanted[static_cast<size_t>(s)] = true;
  StoredReading out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int station = sqlite3_column_int(st.s, 2);
    if (!span.stations.empty() && (station < 0 || station > 255 || !wanted[static_cast<size_t>(station)])) continue;
    out.utcMs = sqlite3_column_int64(st.s, 0);
    out.line = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    module::StationReading& r = out.reading;
    // out is reused from row to row, so values of the last reading must be cleared before NULL
    // channels are passed over.
    r = {};
    r.station = station;
    r.error = errorOf(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 3)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st.s, 4)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st.s, 5)));
    const int enabled = sqlite3_column_int(st.s, 6), fault = sqlite3_column_int(st.s, 7);
    r.types = codesOf(sqlite3_column_blob(st.s, 8), sqlite3_column_bytes(st.s, 8));
    r.roundTripUs = sqlite3_column_int64(st.s, 9);
    for (int i = 0; i < module::kChannels; ++i) {
      r.enabled[i] = (enabled >> i) & 1;
      // NULL has two meanings: with the fault bit set the channel gets the fault temperature,
      // without it the channel keeps its default.
      if (sqlite3_column_type(st.s, 10 + i) != SQLITE_NULL)
        r.temps[i].tenths = static_cast<int16_t>(sqlite3_column_int(st.s, 10 + i));
      else if ((fault >> i) & 1)
        r.temps[i].tenths = module::kFaultTemperature;
    }
    if (!each(out)) return modbus::success();
  }
  if (rc != SQLITE_DONE) return m.fail("cannot read the readings");
  return modbus::success();
}

modbus::Result<std::vector<StoredReading>> HistoryStore::read(const Span& span) {
  std::vector<StoredReading> all;
  auto r = read(span, [&](const StoredReading& x) {
    // A copy is needed, because x refers to the object that the next row overwrites.
    all.push_back(x);
    return true;
  });
  if (!r) return r.error();
  return all;
}

// The span is compared with the start of each minute: one from 90,000 on leaves out the minute
// that starts at 60,000. On a store opened for reading, only the minutes its writer has already
// stored are found.
modbus::Result<std::vector<MinuteStats>> HistoryStore::minutes(const Span& span) {
  Impl& m = *impl_;
  if (!m.db) return modbus::makeError(Status::FileError, m.path + ": the history is closed");
  // Asks for all minutes, so the table includes the one still being filled.
  if (auto f = commitAll(true); !f) return f.error();
  Statement st;
  if (auto r = m.prepare(st,
                         "SELECT m.minute_utc_ms, l.name, m.station, m.ch, m.n, m.min_tenths, m.max_tenths, "
                         "m.mean_tenths FROM minutes m JOIN lines l ON l.id = m.line_id "
                         "WHERE m.minute_utc_ms >= ?1 AND m.minute_utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3) "
                         "ORDER BY m.minute_utc_ms, l.name, m.station, m.ch");
      !r)
    return r.error();
  sqlite3_bind_int64(st.s, 1, span.fromUtcMs);
  sqlite3_bind_int64(st.s, 2, span.toUtcMs);
  if (span.line) sqlite3_bind_text(st.s, 3, span.line->c_str(), -1, SQLITE_TRANSIENT);
  std::vector<MinuteStats> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    MinuteStats x;
    x.minuteUtcMs = sqlite3_column_int64(st.s, 0);
    x.line = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    x.station = sqlite3_column_int(st.s, 2);
    x.channel = sqlite3_column_int(st.s, 3);
    x.count = sqlite3_column_int64(st.s, 4);
    x.minTenths = sqlite3_column_int(st.s, 5);
    x.maxTenths = sqlite3_column_int(st.s, 6);
    x.meanTenths = sqlite3_column_double(st.s, 7);
    if (!span.stations.empty() &&
        std::find(span.stations.begin(), span.stations.end(), x.station) == span.stations.end())
      continue;
    out.push_back(std::move(x));
  }
  if (rc != SQLITE_DONE) return m.fail("cannot read the minute table");
  return out;
}

// Which sensor types occur in the span, each set once. The station is in the select list only for
// the filter below, and the inner join passes over readings without types.
modbus::Result<std::vector<std::array<uint16_t, module::kChannels>>> HistoryStore::typeSets(const Span& span) {
  Impl& m = *impl_;
  if (!m.db) return modbus::makeError(Status::FileError, m.path + ": the history is closed");
  if (auto f = flush(); !f) return f.error();
  Statement st;
  if (auto r = m.prepare(st,
                         "SELECT DISTINCT r.station, t.codes FROM readings r JOIN lines l ON l.id = r.line_id "
                         "JOIN type_sets t ON t.id = r.type_set_id "
                         "WHERE r.utc_ms >= ?1 AND r.utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3)");
      !r)
    return r.error();
  sqlite3_bind_int64(st.s, 1, span.fromUtcMs);
  sqlite3_bind_int64(st.s, 2, span.toUtcMs);
  if (span.line) sqlite3_bind_text(st.s, 3, span.line->c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::array<uint16_t, module::kChannels>> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int station = sqlite3_column_int(st.s, 0);
    if (!span.stations.empty() &&
        std::find(span.stations.begin(), span.stations.end(), station) == span.stations.end())
      continue;
    // Equal sets from different stations arrive as separate rows, and a blob of the wrong length
    // is skipped.
    if (auto codes = codesOf(sqlite3_column_blob(st.s, 1), sqlite3_column_bytes(st.s, 1)))
      if (std::find(out.begin(), out.end(), *codes) == out.end()) out.push_back(*codes);
  }
  if (rc != SQLITE_DONE) return m.fail("cannot read the sensor types");
  return out;
}

modbus::Result<std::vector<std::string>> HistoryStore::lineNames(const Span& span) {
  Impl& m = *impl_;
  if (!m.db) return modbus::makeError(Status::FileError, m.path + ": the history is closed");
  if (auto f = flush(); !f) return f.error();
  Statement st;
  if (auto r = m.prepare(st,
                         "SELECT DISTINCT r.station, l.name FROM readings r JOIN lines l ON l.id = r.line_id "
                         "WHERE r.utc_ms >= ?1 AND r.utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3)");
      !r)
    return r.error();
  sqlite3_bind_int64(st.s, 1, span.fromUtcMs);
  sqlite3_bind_int64(st.s, 2, span.toUtcMs);
  if (span.line) sqlite3_bind_text(st.s, 3, span.line->c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int station = sqlite3_column_int(st.s, 0);
    if (!span.stations.empty() &&
        std::find(span.stations.begin(), span.stations.end(), station) == span.stations.end())
      continue;
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    // The same name arrives once per station of the line; the search keeps the first.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  if (rc != SQLITE_DONE) return m.fail("cannot read the lines");
  // The order of the rows is left open by the SQL, so the names are sorted here.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace history
