// export against log and read temp --json: one scripted bus (two stations
// with a fault, an off channel and disagreeing units, one silent station)
// is read once by the log command and once by a poller whose readings go
// into a history file, each reading stamped with the same wall time; export
// of that file gives log's bytes. On the manual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "history/HistoryStore.h"
#include "modbus/Framing.h"
#include "modbus/RtuMaster.h"
#include "module/BusPoller.h"
#include "module/CsvLog.h"
#include "module/LocalTime.h"
#include "platform/PortSettings.h"
#include "tests/cli/CliHarness.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

namespace {

using clitest::Ran;
using nlohmann::json;

constexpr int64_t kT0 = 1'798'970'399'400;  // 2027-01-03T09:59:59.400Z: the rows cross a minute
constexpr int64_t kStepMs = 337;

// What each station holds; readings are served in order (the last one again
// after the end). A station not here never answers.
struct Script {
  std::array<uint16_t, module::kChannels> types{};
  std::array<uint16_t, module::kChannels> enables{};
  std::vector<std::array<int16_t, module::kChannels>> readings;
};

std::map<int, Script> fixture() {
  const uint16_t k = *module::sensorCodeOf("K"), pt100 = *module::sensorCodeOf("PT100"),
                 mv = *module::sensorCodeOf("+-100mV");
  std::map<int, Script> bus;
  Script& one = bus[1];
  one.types.fill(k);
  one.enables.fill(1);
  for (int c = 0; c < 3; ++c) {
    std::array<int16_t, module::kChannels> t{};
    for (int i = 0; i < module::kChannels; ++i) t[i] = static_cast<int16_t>(215 + 10 * i + c);
    if (c == 1) t[2] = module::kFaultTemperature;  // CH3 open in the second reading
    one.readings.push_back(t);
  }
  Script& two = bus[2];
  two.types.fill(pt100);
  two.types[4] = mv;  // CH5 in mV here, °C at station 1: no unit in the header
  two.enables.fill(1);
  two.enables[15] = 0;  // CH16 off
  for (int c = 0; c < 3; ++c) {
    std::array<int16_t, module::kChannels> t{};
    for (int i = 0; i < module::kChannels; ++i) t[i] = static_cast<int16_t>(-5 - i - 100 * c);
    t[15] = 777;  // what an off channel's register may hold
    two.readings.push_back(t);
  }
  return bus;
}

// The scripted stations behind a fake serial layer; a reply 4 ms after the
// request, on the manual clock.
class ScriptedBus {
 public:
  ScriptedBus(testsupport::FakeSerialLayer& layer, testsupport::ManualLineClock& clock)
      : layer_(layer), clock_(clock), stations_(fixture()) {
    layer_.usable = {5};
    layer_.onWrite = [this](int, const std::vector<uint8_t>& q) { answer(q); };
  }

 private:
  void answer(const std::vector<uint8_t>& q) {
    auto it = stations_.find(q[0]);
    if (q.size() < 8 || q[1] != 0x03 || it == stations_.end()) return;
    Script& s = it->second;
    const uint16_t start = static_cast<uint16_t>(q[2] << 8 | q[3]);
    std::array<uint16_t, module::kChannels> regs{};
    if (start == RegisterMap::kSensorTypeBase) {
      regs = s.types;
    } else if (start == RegisterMap::kEnableBase) {
      regs = s.enables;
    } else if (start == RegisterMap::kTemperatureBase) {
      const auto& t = s.readings[std::min(served_[q[0]]++, s.readings.size() - 1)];
      for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(t[i]);
    } else {
      return;
    }
    std::vector<uint8_t> out{q[0], 0x03, 2 * module::kChannels};
    for (uint16_t v : regs) {
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    const uint16_t crc = modbus::crc16(out);
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    clock_.after(4'000, [this, out] { layer_.feed(out); });
  }
  testsupport::FakeSerialLayer& layer_;
  testsupport::ManualLineClock& clock_;
  std::map<int, Script> stations_;
  std::map<int, size_t> served_;
};

// One run of qv64k-cli on a scripted bus of its own; each reading's wall
// time the next of kT0 + n * kStepMs.
struct CliRun {
  testsupport::FakeSerialLayer layer;
  testsupport::ManualLineClock clock;
  ScriptedBus bus{layer, clock};
  platform::NoPortSettings noPorts;
  clitest::TempDir devDir;
  int64_t stamps = 0;
  Ran run(const std::vector<std::string>& args) {
    clitest::Harness h;
    h.ports = &noPorts;
    h.clock = &clock;
    h.devDir = devDir.path();
    h.makeLayer = [this](platform::PortSettings&, const std::string&) {
      return std::make_unique<clitest::ForwardingLayer>(layer);
    };
    h.wallClock = [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(kT0 + kStepMs * stamps++));
    };
    return h.run(args);
  }
};

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zone east of UTC without tzdata, so that local time and the offset
    // column are not UTC's.
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    if (oldTz_) ::setenv("TZ", oldTz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // The poller's readings of `cycles` cycles of the scripted bus into the
  // history as line `line`, stamped as CliRun stamps them.
  void record(const std::string& line, int cycles) {
    testsupport::FakeSerialLayer layer;
    testsupport::ManualLineClock clock;
    ScriptedBus bus(layer, clock);
    modbus::RtuMaster master(layer, clock, 5);
    ASSERT_TRUE(master.open({}).ok());
    master.setOptions({.retries = 0});
    module::BusPoller poller(master, clock, {1, 2, 3});
    auto store = history::HistoryStore::open(db, 90, clock);
    ASSERT_TRUE(store.ok());
    int64_t n = 0;
    for (int c = 0; c < cycles; ++c)
      for (const module::StationReading& r : poller.runCycle())
        ASSERT_TRUE((*store)->append(line, r, kT0 + kStepMs * n++).ok());
    ASSERT_TRUE((*store)->close().ok());
  }
  Ran exportRun(std::vector<std::string> args) {
    args.insert(args.begin(), {"export", "--db", db});
    return exporter.run(args);
  }

  clitest::TempDir dir;
  std::string db = dir.file("history.sqlite");
  CliRun exporter;
  std::optional<std::string> oldTz_;
};

// The same local span written four ways.
const char* const kFrom[] = {"2027-01-03T17:59:59.400", "2027-01-03 17:59:59.4", "2027-01-03T09:59:59.400Z",
                             "2027-01-03T17:59:59.400+08:00", "2027-01-03T04:59:59.400-0500"};

TEST_F(Export, CsvIsByteForByteWhatLogWroteForTheSameReadings) {
  CliRun logger;
  const Ran log = logger.run({"log", "--port", "COM5", "--stations", "1,2,3", "--count", "3"});
  ASSERT_EQ(log.code, 2) << log.err;  // station 3 never answered
  ASSERT_EQ(logger.stamps, 7);        // 1, 2, 3; 1, 2; 1, 2 (3 in back-off)
  record("rack1", 3);
  // What the fixture makes of a row, so that equal outputs are not two
  // empty ones.
  const auto rows = clitest::lines(log.out);
  ASSERT_EQ(rows.size(), 8u) << log.out;
  EXPECT_EQ(rows[0],
            "time,utc_offset_min,station,status,CH1 (°C),CH2 (°C),CH3 (°C),CH4 (°C),CH5,CH6 (°C),CH7 (°C),CH8 (°C),"
            "CH9 (°C),CH10 (°C),CH11 (°C),CH12 (°C),CH13 (°C),CH14 (°C),CH15 (°C),CH16 (°C),faults");
  EXPECT_EQ(rows[3], "2027-01-03T18:00:00.074,480,3,no answer,,,,,,,,,,,,,,,,,");
  EXPECT_NE(rows[5].find(",2,ok,-10.5,"), std::string::npos) << rows[5];

  for (const char* from : kFrom) {
    const Ran out = exportRun({"--from", from, "--to", "2027-01-03T10:00:02Z"});
    ASSERT_EQ(out.code, 0) << from << ": " << out.err;
    EXPECT_EQ(out.out, log.out) << from;
  }
  // --to is excluded, --stations picks; the header's units are those of
  // the stations picked, as log's for them would be.
  Ran out = exportRun({"--from", kFrom[0], "--to", "2027-01-03T18:00:00.411", "--stations", "1,3"});
  ASSERT_EQ(out.code, 0) << out.err;
  std::string header = rows[0];
  header.replace(header.find(",CH5,"), 5, ",CH5 (°C),");
  EXPECT_EQ(out.out, header + '\n' + rows[1] + '\n' + rows[3] + '\n');
  // A span without readings: the header alone, without units.
  out = exportRun({"--from", "2027-01-04", "--to", "2027-01-05"});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out, module::csvHeader() + '\n');
}

TEST_F(Export, ASecondLineIsPickedByLineOrTellsItsRowsByAFirstColumn) {
  CliRun logger;
  const Ran log = logger.run({"log", "--port", "COM5", "--stations", "1,2,3", "--count", "2"});
  record("rack1", 2);
  record("rack,2", 2);  // a name that needs quoting in CSV
  Ran out = exportRun({"--from", kFrom[0], "--to", "2027-01-03T19:00", "--line", "rack1"});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out, log.out);

  out = exportRun({"--from", kFrom[0], "--to", "2027-01-03T19:00"});
  ASSERT_EQ(out.code, 0) << out.err;
  const auto logRows = clitest::lines(log.out);
  const auto rows = clitest::lines(out.out);
  ASSERT_EQ(rows.size(), 1 + 2 * (logRows.size() - 1)) << out.out;
  EXPECT_EQ(rows[0], "line," + logRows[0]);
  // Same time: in the order appended, rack1's first.
  std::set<std::string> both;
  for (size_t i = 1; i < rows.size(); ++i) both.insert(rows[i]);
  for (size_t i = 1; i < logRows.size(); ++i) {
    EXPECT_TRUE(both.count("rack1," + logRows[i])) << logRows[i];
    EXPECT_TRUE(both.count("\"rack,2\"," + logRows[i])) << logRows[i];
  }
}

TEST_F(Export, JsonRowsAreReadTempsWithTheirTimeAndLine) {
  CliRun reader;
  const Ran read =
      reader.run({"read", "temp", "--port", "COM5", "--stations", "1,2,3", "--json", "--retries", "0"});
  ASSERT_EQ(read.code, 2) << read.err;
  record("rack1", 1);
  const Ran out = exportRun({"--from", kFrom[0], "--to", "2027-01-03T19:00", "--format", "json"});
  ASSERT_EQ(out.code, 0) << out.err;
  const json got = json::parse(out.out), want = json::parse(read.out);
  EXPECT_EQ(out.out, got.dump(2) + '\n') << "not laid out as read temp's";
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(want.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    json row = got[i];
    EXPECT_EQ(row["line"], "rack1");
    EXPECT_EQ(row["time"], module::isoTimeMs(std::chrono::system_clock::time_point(
                               std::chrono::milliseconds(kT0 + kStepMs * static_cast<int64_t>(i)))));
    row.erase("line");
    row.erase("time");
    EXPECT_EQ(row, want[i]) << i;
  }
  EXPECT_TRUE(got[0]["channels"][0]["value"].is_number());
  EXPECT_TRUE(got[2].contains("error"));
  const Ran none = exportRun({"--from", "2027-01-04", "--to", "2027-01-05", "--json"});
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(Export, BadArgumentsAreNamedAndNothingIsRead) {
  record("rack1", 1);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"export", "--from", "2027-01-03", "--to", "2027-01-04"}, "--db"},
      {{"export", "--db", db, "--to", "2027-01-04"}, "--from"},
      {{"export", "--db", db, "--from", "2027-01-03"}, "--to"},
      {{"export", "--db", db, "--from", "2027-13-03", "--to", "2027-01-04"}, "--from 2027-13-03:"},
      {{"export", "--db", db, "--from", "2027-02-29", "--to", "2027-03-04"}, "--from 2027-02-29:"},
      {{"export", "--db", db, "--from", "2027-01-03", "--to", "2027-01-04T25:00"}, "--to 2027-01-04T25:00:"},
      {{"export", "--db", db, "--from", "2027-01-03", "--to", "2027-01-04Z+1"}, "--to 2027-01-04Z+1:"},
      {{"export", "--db", db, "--from", "yesterday", "--to", "2027-01-04"}, "--from yesterday:"},
      {{"export", "--db", db, "--from", "2027-01-04", "--to", "2027-01-03"}, "--to 2027-01-03: not after --from"},
      {{"export", "--db", db, "--from", "2027-01-03", "--to", "2027-01-04", "--format", "xml"}, "--format xml"},
      {{"export", "--db", db, "--from", "2027-01-03", "--to", "2027-01-04", "--stations", "0"}, "--stations"},
      {{"export", "--db", dir.file("none.sqlite"), "--from", "2027-01-03", "--to", "2027-01-04"}, "none.sqlite"},
  };
  for (const Case& c : cases) {
    const Ran r = exporter.run(c.args);
    EXPECT_EQ(r.code, 1) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.says;
  }
}

}  // namespace
