// The history store on the manual clock: readings back as they went in
// (off, fault and failed readings kept apart), spans, minute aggregates,
// commits at least every second, pruning, reopening, files it refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <set>

#include "history/HistoryStore.h"
#include "tests/support/ManualLineClock.h"
#include "tests/support/TempDir.h"

namespace {

using history::HistoryStore;
using history::Span;
using history::StoredReading;
using modbus::Status;
using module::StationReading;

constexpr int64_t kT0 = 1'798'970'400'000;  // 2027-01-03T10:00:00Z, a minute's start
constexpr int16_t kFault = module::kFaultTemperature;

// A good reading: CH(i+1) = base + i tenths, all on, types K unless given.
StationReading good(int station, int base) {
  StationReading r;
  r.station = station;
  for (int i = 0; i < module::kChannels; ++i) r.temps[i].tenths = static_cast<int16_t>(base + i);
  r.enabled.fill(true);
  std::array<uint16_t, module::kChannels> types{};
  types.fill(*module::sensorCodeOf("K"));
  r.types = types;
  r.roundTripUs = 23'456;
  return r;
}

Span span(int64_t from, int64_t to, std::vector<int> stations = {}, std::optional<std::string> line = {}) {
  return Span{from, to, std::move(stations), std::move(line)};
}

StationReading failed(int station, modbus::Error e) {
  StationReading r;
  r.station = station;
  r.error = std::move(e);
  r.enabled.fill(true);
  return r;
}

// One query's single text (or integer) result, straight from the file.
std::string sql(const std::string& path, const std::string& query) {
  sqlite3* db = nullptr;
  std::string out = "<error>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out = t ? reinterpret_cast<const char*>(t) : "NULL";
      } else if (rc == SQLITE_DONE) {
        out = "<none>";
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

class Store : public ::testing::Test {
 protected:
  std::unique_ptr<HistoryStore> open(int keepDays = 90) {
    auto s = HistoryStore::open(path, keepDays, clock);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : modbus::describe(s.error()));
    return s.ok() ? std::move(s.value()) : nullptr;
  }
  std::vector<StoredReading> readAll(HistoryStore& s, const Span& which = span(0, INT64_MAX)) {
    auto r = s.read(which);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : modbus::describe(r.error()));
    return r.ok() ? r.value() : std::vector<StoredReading>{};
  }

  testsupport::TempDir dir;
  std::string path = dir.file("history.sqlite");
  testsupport::ManualLineClock clock;
};

// What goes in comes out: values, off and fault told apart, the outcome of a
// failed reading with its words, types known or not.
TEST_F(Store, EachKindOfReadingComesBackAsItWasAppended) {
  struct Case {
    const char* name;
    StationReading reading;
  };
  StationReading offAndFault = good(2, -15);
  offAndFault.temps[2].tenths = kFault;
  offAndFault.enabled[15] = false;
  offAndFault.temps[15].tenths = 0;  // an off channel reads 0 back, whatever its register said
  StationReading noTypes = good(4, 300);
  noTypes.types.reset();
  StationReading mixedTypes = good(5, 0);
  (*mixedTypes.types)[4] = *module::sensorCodeOf("+-100mV");
  modbus::Error refused = modbus::makeError(Status::Exception, "station 3, function 03", 2);
  refused.doing = "reading the temperatures, registers 40..55";
  const std::vector<Case> cases = {
      {"all on", good(1, 215)},
      {"CH3 fault, CH16 off", offAndFault},
      {"exception 02", failed(3, refused)},
      {"no answer", failed(7, modbus::makeError(Status::NoAnswer, "station 7 after 1 attempt"))},
      {"bad crc", failed(8, modbus::makeError(Status::BadCrc, "station 8"))},
      {"port error", failed(9, modbus::makeError(Status::PortError, "COM5: device gone"))},
      {"types unknown", noTypes},
      {"types differ", mixedTypes},
  };
  auto s = open();
  ASSERT_TRUE(s);
  for (size_t i = 0; i < cases.size(); ++i)
    ASSERT_TRUE(s->append("rack1", cases[i].reading, kT0 + static_cast<int64_t>(i) * 250).ok());
  const auto back = readAll(*s);
  ASSERT_EQ(back.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const StationReading& want = cases[i].reading;
    const StationReading& got = back[i].reading;
    EXPECT_EQ(back[i].utcMs, kT0 + static_cast<int64_t>(i) * 250);
    EXPECT_EQ(back[i].line, "rack1");
    EXPECT_EQ(got.station, want.station);
    EXPECT_EQ(got.error.status, want.error.status);
    EXPECT_EQ(got.error.exceptionCode, want.error.exceptionCode);
    EXPECT_EQ(modbus::describe(got.error), modbus::describe(want.error));
    EXPECT_EQ(got.enabled, want.enabled);
    EXPECT_EQ(got.types, want.types);
    if (want.ok()) {
      EXPECT_EQ(got.roundTripUs, want.roundTripUs);
      for (int ch = 0; ch < module::kChannels; ++ch) EXPECT_EQ(got.temps[ch].tenths, want.temps[ch].tenths) << ch;
    } else {
      for (int ch = 0; ch < module::kChannels; ++ch) EXPECT_EQ(got.temps[ch].tenths, 0) << ch;
    }
  }
  // In the file: no value where the channel is off, at fault, or the
  // reading failed; the status as the log writes it.
  ASSERT_TRUE(s->close().ok());
  EXPECT_EQ(sql(path, "SELECT ch1 || ',' || ch16 || ',' || status FROM readings WHERE station = 1"), "215,230,ok");
  EXPECT_EQ(sql(path, "SELECT quote(ch3) || ',' || quote(ch16) || ',' || ch1 FROM readings WHERE station = 2"),
            "NULL,NULL,-15");
  EXPECT_EQ(sql(path, "SELECT fault || ',' || enabled FROM readings WHERE station = 2"), "4,32767");
  EXPECT_EQ(sql(path, "SELECT status || ',' || quote(ch1) FROM readings WHERE station = 3"), "exception 02,NULL");
  EXPECT_EQ(sql(path, "SELECT status FROM readings WHERE station = 7"), "no answer");
  EXPECT_EQ(sql(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(sql(path, "SELECT version FROM schema_version"), "1");
}

TEST_F(Store, ASpanIsItsTimesFromIncludedToExcludedItsStationsAndItsLine) {
  auto s = open();
  ASSERT_TRUE(s);
  // Appended out of time order (a clock set back): read back in time order.
  ASSERT_TRUE(s->append("rack1", good(1, 10), kT0 + 2000).ok());
  ASSERT_TRUE(s->append("rack1", good(2, 20), kT0 + 1000).ok());
  ASSERT_TRUE(s->append("rack2", good(1, 30), kT0 + 1000).ok());
  ASSERT_TRUE(s->append("rack1", good(3, 40), kT0 + 3000).ok());
  ASSERT_TRUE(s->append("rack1", good(1, 50), kT0).ok());
  struct Case {
    const char* name;
    Span span;
    std::vector<int> wantFirstValues;  // CH1 of each reading, in order
  };
  const std::vector<Case> cases = {
      {"everything", span(kT0, kT0 + 3001), {50, 20, 30, 10, 40}},
      {"to is excluded", span(kT0, kT0 + 3000), {50, 20, 30, 10}},
      {"from is included", span(kT0 + 1000, kT0 + 1001), {20, 30}},
      {"stations", span(kT0, kT0 + 5000, {1, 3}), {50, 30, 10, 40}},
      {"a line", span(kT0, kT0 + 5000, {}, std::string("rack2")), {30}},
      {"a line and a station", span(kT0, kT0 + 5000, {2}, std::string("rack1")), {20}},
      {"an unknown line", span(kT0, kT0 + 5000, {}, std::string("rack9")), {}},
      {"before anything", span(0, kT0), {}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const StoredReading& r : readAll(*s, c.span)) got.push_back(r.reading.temps[0].tenths);
    EXPECT_EQ(got, c.wantFirstValues) << c.name;
  }
  auto lines = s->lineNames(span(kT0, kT0 + 5000));
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<std::string>{"rack1", "rack2"}));
  lines = s->lineNames(span(kT0, kT0 + 5000, {2}));
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<std::string>{"rack1"}));
  // A visitor that stops early gets no more.
  int seen = 0;
  ASSERT_TRUE(s->read(span(kT0, kT0 + 5000), [&](const StoredReading&) { return ++seen < 2; }).ok());
  EXPECT_EQ(seen, 2);
}

// Minimum, mean and maximum per line, station, channel and UTC minute, of
// the values only: off, fault and failed readings count nowhere; a minute
// that goes on after a restart adds to what the file has.
TEST_F(Store, MinuteAggregatesCountOnlyValuesAndSurviveARestart) {
  auto s = open();
  ASSERT_TRUE(s);
  StationReading a = good(1, 100), b = good(1, 130), c = good(1, 70);
  b.temps[1].tenths = kFault;  // CH2 of b counts nowhere
  b.enabled[2] = false;        // nor CH3 of b
  ASSERT_TRUE(s->append("rack1", a, kT0 + 10).ok());
  ASSERT_TRUE(s->append("rack1", b, kT0 + 59'999).ok());
  ASSERT_TRUE(s->append("rack1", failed(1, modbus::makeError(Status::NoAnswer, "station 1")), kT0 + 30'000).ok());
  ASSERT_TRUE(s->append("rack1", c, kT0 + 60'000).ok());  // the next minute
  ASSERT_TRUE(s->append("rack2", good(1, 500), kT0 + 20).ok());
  ASSERT_TRUE(s->close().ok());
  s = open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->append("rack1", good(1, 40), kT0 + 45'000).ok());  // the first minute again, after a restart

  auto m = s->minutes(span(kT0, kT0 + 120'000, {}, std::string("rack1")));
  ASSERT_TRUE(m.ok());
  auto find = [&](int64_t minute, int ch) -> const history::MinuteStats* {
    for (const auto& x : *m)
      if (x.minuteUtcMs == minute && x.channel == ch && x.station == 1) return &x;
    return nullptr;
  };
  struct Want {
    int64_t minute;
    int ch;
    int64_t count;
    int min, max;
    double mean;
  };
  for (const Want& w : {
           Want{kT0, 1, 3, 40, 130, (100 + 130 + 40) / 3.0},
           Want{kT0, 2, 2, 41, 101, (101 + 41) / 2.0},  // b's fault left out
           Want{kT0, 3, 2, 42, 102, (102 + 42) / 2.0},  // b's off channel left out
           Want{kT0, 16, 3, 55, 145, (115 + 145 + 55) / 3.0},
           Want{kT0 + 60'000, 1, 1, 70, 70, 70.0},
       }) {
    SCOPED_TRACE(std::to_string(w.minute - kT0) + " ms, CH" + std::to_string(w.ch));
    const auto* x = find(w.minute, w.ch);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->line, "rack1");
    EXPECT_EQ(x->count, w.count);
    EXPECT_EQ(x->minTenths, w.min);
    EXPECT_EQ(x->maxTenths, w.max);
    EXPECT_DOUBLE_EQ(x->meanTenths, w.mean);
  }
  EXPECT_EQ(m->size(), 16u + 16u);  // rack2 is another line
}

// A batch is committed once it is a second old on the store's clock: a
// second connection (what survives a kill) sees nothing before, all after.
TEST_F(Store, ABatchIsCommittedOnceItIsASecondOldOrFlushed) {
  auto s = open();
  ASSERT_TRUE(s);
  auto reader = HistoryStore::openForReading(path);
  ASSERT_TRUE(reader.ok());
  auto visible = [&] {
    auto r = (*reader)->read(span(0, INT64_MAX));
    return r.ok() ? r->size() : size_t{999};
  };
  ASSERT_TRUE(s->append("rack1", good(1, 1), kT0).ok());
  clock.advance(999'999);
  ASSERT_TRUE(s->append("rack1", good(2, 2), kT0 + 999).ok());
  EXPECT_EQ(s->pending(), 2u);
  EXPECT_EQ(s->committed(), 0u);
  EXPECT_EQ(visible(), 0u);
  clock.advance(1);
  ASSERT_TRUE(s->append("rack1", good(3, 3), kT0 + 1000).ok());  // this one finds the batch a second old
  EXPECT_EQ(s->pending(), 0u);
  EXPECT_EQ(s->committed(), 3u);
  EXPECT_EQ(visible(), 3u);

  // Without appends the writer's own check commits, not sooner.
  ASSERT_TRUE(s->append("rack1", good(4, 4), kT0 + 2000).ok());
  clock.advance(500'000);
  ASSERT_TRUE(s->commitIfDue().ok());
  EXPECT_EQ(visible(), 3u);
  clock.advance(500'000);
  ASSERT_TRUE(s->commitIfDue().ok());
  EXPECT_EQ(visible(), 4u);
  // flush() does at once.
  ASSERT_TRUE(s->append("rack1", good(5, 5), kT0 + 3000).ok());
  ASSERT_TRUE(s->flush().ok());
  EXPECT_EQ(visible(), 5u);
  EXPECT_EQ(s->committed(), 5u);
  // The reader may not write.
  EXPECT_EQ((*reader)->append("rack1", good(6, 6), kT0).status(), Status::FileError);
}

TEST_F(Store, ReadingsOlderThanKeepDaysArePrunedAsNewOnesCome) {
  constexpr int64_t kDay = 86'400'000;
  auto s = open(1);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->append("rack1", good(1, 1), kT0).ok());
  ASSERT_TRUE(s->append("rack1", good(1, 2), kT0 + 60'000).ok());
  ASSERT_TRUE(s->append("rack1", good(1, 3), kT0 + 120'000).ok());
  ASSERT_TRUE(s->close().ok());
  // A day and a minute later: the first two minutes are more than a day old.
  s = open(1);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->append("rack1", good(1, 4), kT0 + kDay + 60'001).ok());
  ASSERT_TRUE(s->flush().ok());
  std::vector<int> left;
  for (const StoredReading& r : readAll(*s)) left.push_back(r.reading.temps[0].tenths);
  EXPECT_EQ(left, (std::vector<int>{3, 4}));
  auto m = s->minutes(span(0, INT64_MAX));
  ASSERT_TRUE(m.ok());
  std::set<int64_t> minutes;
  for (const auto& x : *m) minutes.insert(x.minuteUtcMs);
  EXPECT_EQ(minutes, (std::set<int64_t>{kT0 + 120'000, kT0 + kDay + 60'000}));
  ASSERT_TRUE(s->close().ok());
  EXPECT_EQ(sql(path, "PRAGMA integrity_check"), "ok");
}

TEST_F(Store, FilesItCannotUseAreRefusedNamingThePath) {
  dir.write("notes.sqlite", "");
  {  // another program's database
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("other.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  {  // ours, from a later version
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->close().ok());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "UPDATE schema_version SET version = 2", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  dir.write("text.sqlite", "time,station\n1,2\n");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string file;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{{dir.file("other.sqlite"), "not a history file"},
                                         {path, "version 2"},
                                         {dir.file("text.sqlite"), "not a database"},
                                         {dir.file("fifo"), "not a regular file"},
                                         {dir.path(), "not a regular file"},
                                         {dir.file("no/such/folder.sqlite"), "cannot open"}}) {
    auto s = HistoryStore::open(c.file, 90, clock);
    ASSERT_FALSE(s.ok()) << c.file;
    EXPECT_EQ(s.error().status, Status::FileError);
    EXPECT_NE(s.error().message.find(c.file), std::string::npos) << s.error().message;
    EXPECT_NE(s.error().message.find(c.says), std::string::npos) << s.error().message;
  }
  EXPECT_EQ(HistoryStore::open(dir.file("x.sqlite"), 0, clock).status(), Status::BadInput);
  auto missing = HistoryStore::openForReading(dir.file("missing.sqlite"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing.sqlite"), std::string::npos);
  // An empty file is a new history.
  auto fresh = HistoryStore::open(dir.file("notes.sqlite"), 90, clock);
  EXPECT_TRUE(fresh.ok());
}

TEST_F(Store, AClosedStoreRefusesAndKeepsWhatItHad) {
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->append("rack1", good(1, 1), kT0).ok());
  ASSERT_TRUE(s->close().ok());
  ASSERT_TRUE(s->close().ok());
  EXPECT_EQ(s->append("rack1", good(1, 2), kT0).status(), Status::FileError);
  EXPECT_EQ(s->committed(), 1u);
  s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(readAll(*s).size(), 1u);
}

}  // namespace
