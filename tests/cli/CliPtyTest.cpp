// qv64k-cli against the virtual module over real ptys: each command's main
// path, backup and restore between stations, bad files, scans of a bus, exit
// codes, logging, the port finder, and the program itself as a process.
// Real time: every wait is bounded by a time-out far above what a loaded
// machine needs; replies end by their length long before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "cli/BackupStations.h"
#include "module/CsvLog.h"
#include "platform/IniPortSettings.h"
#include "platform/PosixSerialLayer.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"

extern char** environ;

namespace {

using clitest::lines;
using clitest::Ran;
using nlohmann::json;

// Generous for a loaded machine (ASan, parallel builds): a reply that comes
// ends by its length, so this only bounds a failure.
const std::vector<std::string> kSlowOk = {"--timeout", "2000"};

// What carries the line: the pty itself, RTU over TCP (a serial device
// server), Modbus TCP (a gateway). [Ports] names each as COM5.
enum class Line { Pty, RtuOverTcp, ModbusTcp };
const char* lineName(Line l) { return l == Line::Pty ? "Pty" : l == Line::RtuOverTcp ? "Tcp" : "MbTcp"; }
void PrintTo(Line l, std::ostream* os) { *os << lineName(l); }

class CliOnBus : public ::testing::Test {
 protected:
  // The modules answer on a fresh pty that [Ports] of a settings file of
  // this test names COM5; nothing else is numbered.
  void start(std::vector<sim::ModuleSettings> bus = {sim::ModuleSettings{}}, sim::Model model = sim::Model::QV64K,
             sim::FaultPlan faults = {}) {
    startModule(std::move(bus), model, faults);
    if (!module) return;
    home.write("qv64k.conf", "[Ports]\nCOM5=" + (linkPath.empty() ? module->path() : linkPath) + "\n");
    ports = std::make_unique<platform::IniPortSettings>(std::vector<std::string>{home.file("qv64k.conf")});
    harness.ports = ports.get();
    harness.clock = &clock;
    harness.devDir = devDir.path();
  }
  // The modules alone (the settings stay): a line that comes back.
  void startModule(std::vector<sim::ModuleSettings> bus = {sim::ModuleSettings{}},
                   sim::Model model = sim::Model::QV64K, sim::FaultPlan faults = {}) {
    module.reset();
    sim::BackgroundModule::Config config;
    config.loop.faults = faults;
    config.bus = std::move(bus);
    config.module.model = model;
    config.module.seed = 11;
    config.module.openSensors.set(2);  // CH3
    config.module.restartSilenceMs = 50;
    config.loop.seed = 11;
    if (line != Line::Pty) {
      config.tcp = tcpOptions;
      config.tcp->mode = line == Line::ModbusTcp ? sim::TcpEndpoint::Mode::ModbusTcp : sim::TcpEndpoint::Mode::Raw;
    }
    config.linkPath = linkPath;
    std::string err;
    module = sim::BackgroundModule::start(config, err);
    ASSERT_TRUE(module) << err;
  }
  // The command on COM5 with a generous time-out unless it names its own.
  Ran cli(std::vector<std::string> args, bool slowOk = true) {
    args.insert(args.end(), {"--port", "COM5"});
    if (slowOk && std::find(args.begin(), args.end(), "--timeout") == args.end())
      args.insert(args.end(), kSlowOk.begin(), kSlowOk.end());
    return harness.run(args);
  }
  json configOf(int station, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"read", "config", "--json", "--station", std::to_string(station)};
    args.insert(args.end(), extra.begin(), extra.end());
    const Ran r = cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    if (r.code != 0) return json();
    json j = json::parse(r.out);
    j.erase("saved");  // the time of reading
    return j;
  }

  // -v lines of requests that start with `frame` (station first): on Modbus
  // TCP behind the header's 6 bytes of transaction id, protocol and length.
  size_t sent(const std::string& err, const std::string& frame) const {
    size_t n = 0;
    for (const std::string& l : lines(err)) {
      const std::string prefix = "发送: ";
      if (l.rfind(prefix, 0) != 0) continue;
      const size_t at = prefix.size() + (line == Line::ModbusTcp ? 18 : 0);
      if (l.compare(at, frame.size(), frame) == 0) ++n;
    }
    return n;
  }

  Line line = Line::Pty;
  std::string linkPath;  // not empty: [Ports] names this link to the pty
  sim::TcpEndpoint::Options tcpOptions;  // host 127.0.0.1, any free port
  clitest::TempDir home, devDir, files;
  modbus::SteadyLineClock clock;
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<platform::IniPortSettings> ports;
  clitest::Harness harness;
};

// The commands that mean the same on every line, run on each.
class CliOnEveryLine : public CliOnBus, public ::testing::WithParamInterface<Line> {
 protected:
  void SetUp() override { line = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Lines, CliOnEveryLine, ::testing::Values(Line::Pty, Line::RtuOverTcp, Line::ModbusTcp),
                         [](const ::testing::TestParamInfo<Line>& i) { return std::string(lineName(i.param)); });

// Channel settings that differ from the defaults in every field.
sim::ModuleSettings otherSettings(uint16_t station) {
  sim::ModuleSettings s;
  s.comm.station = station;
  for (size_t i = 0; i < s.channels.size(); ++i) {
    auto& ch = s.channels[i];
    ch.sensorType = sim::SensorType::K;
    ch.enable = 0;
    ch.offset = static_cast<int16_t>(-10 - static_cast<int>(i));
    ch.k = static_cast<uint16_t>(1100 + i);
    ch.b = static_cast<uint16_t>(100 + i);
  }
  return s;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_P(CliOnEveryLine, InfoAndReads) {
  start();
  Ran r = cli({"info"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("model: QV64K\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("station: 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("baud: 9600\n"), std::string::npos);
  EXPECT_NE(r.out.find("parity: none\n"), std::string::npos);
  EXPECT_NE(r.out.find("random id: "), std::string::npos);
  EXPECT_EQ(r.err, "");

  // All 16 in one frame; CH3 has an open sensor.
  r = cli({"read", "temp", "-v"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 16u) << r.out;
  EXPECT_EQ(rows[2], "CH3\tfault");
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("CH1\t-?[0-9]+\\.[0-9] °C"))) << rows[0];
  // The types and enables with the values, 16 registers each.
  EXPECT_EQ(sent(r.err, "01 03 00 DC 00 10"), 1u) << r.err;
  EXPECT_EQ(sent(r.err, "01 03 02 58 00 10"), 1u) << r.err;
  EXPECT_EQ(sent(r.err, "01 03 00 28 00 10"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "接收: 01 03 20"), 3u) << r.err;

  r = cli({"read", "temp", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json t = json::parse(r.out);
  ASSERT_EQ(t["channels"].size(), 16u);
  EXPECT_TRUE(t["channels"][2]["value"].is_null());
  EXPECT_EQ(t["channels"][2]["fault"], true);
  EXPECT_TRUE(t["channels"][0]["value"].is_number());
  // The values alone too, as earlier versions gave them.
  ASSERT_EQ(t["temperatures"].size(), 16u);
  EXPECT_TRUE(t["temperatures"][2].is_null());
  EXPECT_EQ(t["temperatures"][0], t["channels"][0]["value"]);

  r = cli({"read", "temp", "--ch", "3"});
  EXPECT_EQ(r.out, "fault\n");
  r = cli({"read", "temp", "--ch", "16", "-v"});
  EXPECT_EQ(sent(r.err, "01 03 00 37 00 01"), 1u) << r.err;
  r = cli({"read", "temp", "--ch", "2-3,16"});
  ASSERT_EQ(lines(r.out).size(), 3u) << r.out;
  EXPECT_EQ(lines(r.out)[1], "CH3\tfault");
  EXPECT_EQ(lines(r.out)[2].rfind("CH16\t", 0), 0u);

  const json c = configOf(1);
  EXPECT_EQ(c["format"], "qv64k-config");
  EXPECT_EQ(c["model"], "QV64K");
  ASSERT_EQ(c["channels"].size(), 16u);
  EXPECT_EQ(c["channels"][0]["type"], "PT100");

  r = cli({"read", "config"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("ch\ttype\tenabled\toffset\tk\tb\n1\tPT100\ton\t0.0\t1000\t3950\n"), std::string::npos) << r.out;
}

// Each channel as its type and enable make it, in text, JSON and the log's
// CSV, for one station and for several: a disabled channel is no reading
// whatever its register holds, a fault is told from it, units everywhere.
TEST_F(CliOnBus, ReadTempShowsEachChannelByItsStateAndUnit) {
  sim::ModuleSettings s;
  s.channels[1].enable = 0;                             // CH2 off
  s.channels[9].sensorType = sim::SensorType::MV100;    // CH10
  s.channels[10].sensorType = sim::SensorType::RES;     // CH11
  s.channels[11].sensorType = sim::SensorType::NTC;     // CH12
  s.channels[12].sensorType = sim::SensorType::K;       // CH13
  s.channels[12].enable = 0;                            // and off
  sim::ModuleSettings s4 = s;
  s4.comm.station = 4;
  start({s, s4});
  struct Case {
    int ch;
    const char* text;  // regex of the value column
    bool enabled;
    const char* unit;
    bool hasValue;
    const char* csvHeader;
  };
  const Case cases[] = {
      {1, "-?[0-9]+\\.[0-9] °C", true, "°C", true, "CH1 (°C)"},
      {2, "off", false, "°C", false, "CH2 (°C)"},
      {3, "fault", true, "°C", false, "CH3 (°C)"},
      {10, "-?[0-9]+\\.[0-9] mV", true, "mV", true, "CH10 (mV)"},
      {11, "-?[0-9]+\\.[0-9] Ω", true, "Ω", true, "CH11 (Ω)"},
      {12, "-?[0-9]+\\.[0-9] °C", true, "°C", true, "CH12 (°C)"},
      {13, "off", false, "°C", false, "CH13 (°C)"},
  };
  // What each output says of one station: text cells, JSON channels, the
  // CSV header and row.
  struct Seen {
    std::vector<std::string> text;
    json channels;
    std::vector<std::string> header, row;
  };
  auto check = [&](const Seen& x, const std::string& where) {
    ASSERT_EQ(x.text.size(), 16u) << where;
    ASSERT_EQ(x.channels.size(), 16u) << where;
    ASSERT_EQ(x.header.size(), 21u) << where;
    ASSERT_EQ(x.row.size(), 21u) << where;
    EXPECT_EQ(x.header[20], "faults") << where;
    EXPECT_EQ(x.row[20], "CH2 off; CH3 fault; CH13 off") << where;
    for (const Case& c : cases) {
      const auto i = static_cast<size_t>(c.ch - 1);
      EXPECT_TRUE(std::regex_match(x.text[i], std::regex(c.text))) << where << " CH" << c.ch << ": " << x.text[i];
      const json& j = x.channels[i];
      EXPECT_EQ(j["ch"], c.ch);
      EXPECT_EQ(j["enabled"], c.enabled) << where << " CH" << c.ch;
      EXPECT_EQ(j["unit"], c.unit) << where << " CH" << c.ch;
      EXPECT_EQ(j["value"].is_number(), c.hasValue) << where << " CH" << c.ch;
      EXPECT_EQ(j["value"].is_null(), !c.hasValue) << where << " CH" << c.ch;
      EXPECT_EQ(x.header[4 + i], c.csvHeader) << where;
      EXPECT_EQ(x.row[4 + i].empty(), !c.hasValue) << where << " CH" << c.ch;
    }
  };

  Seen one;
  Ran r = cli({"read", "temp"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string& l : lines(r.out)) one.text.push_back(l.substr(l.find('\t') + 1));
  r = cli({"read", "temp", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  one.channels = json::parse(r.out)["channels"];
  r = cli({"log", "--count", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto csv = lines(r.out);
  ASSERT_EQ(csv.size(), 2u) << r.out;
  one.header = clitest::split(csv[0], ',');
  one.row = clitest::split(csv[1], ',');
  check(one, "one station");

  // Several stations: the same cells, row by row.
  r = cli({"read", "temp", "--stations", "1,4"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto text = lines(r.out);
  ASSERT_EQ(text.size(), 2u) << r.out;
  r = cli({"read", "temp", "--stations", "1,4", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json all = json::parse(r.out);
  ASSERT_EQ(all.size(), 2u);
  r = cli({"log", "--stations", "1,4", "--count", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  csv = lines(r.out);
  ASSERT_EQ(csv.size(), 3u) << r.out;
  for (size_t k = 0; k < 2; ++k) {
    Seen x;
    auto cells = clitest::split(text[k], '\t');
    EXPECT_EQ(cells.front(), k ? "4" : "1");
    x.text.assign(cells.begin() + 1, cells.end());
    EXPECT_EQ(all[k]["station"], k ? 4 : 1);
    x.channels = all[k]["channels"];
    x.header = clitest::split(csv[0], ',');
    x.row = clitest::split(csv[1 + k], ',');
    EXPECT_EQ(x.row[2], k ? "4" : "1");
    check(x, "station " + std::string(k ? "4" : "1") + " of two");
  }

  // One channel alone: the same words.
  EXPECT_EQ(cli({"read", "temp", "--ch", "13"}).out, "off\n");
  EXPECT_TRUE(std::regex_match(cli({"read", "temp", "--ch", "11"}).out, std::regex("-?[0-9]+\\.[0-9] Ω\n")));
}

TEST_F(CliOnBus, BusSettingsChangeAfterTheReply) {
  start();
  Ran r = cli({"set", "baud", "19200"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("19200"), std::string::npos);
  EXPECT_EQ(cli({"read", "temp", "--baud", "19200"}).code, 0);
  EXPECT_EQ(cli({"read", "temp", "--timeout", "300", "--retries", "0"}).code, 2);

  ASSERT_EQ(cli({"set", "station", "7", "--baud", "19200"}).code, 0);
  EXPECT_EQ(cli({"read", "temp", "--baud", "19200", "--station", "7"}).code, 0);
  ASSERT_EQ(cli({"set", "stop-bits", "2", "--baud", "19200", "--station", "7"}).code, 0);
  const json c = configOf(7, {"--baud", "19200", "--stop-bits", "2"});
  EXPECT_EQ(c["station"], 7);
  EXPECT_EQ(c["baud"], 19200);
  EXPECT_EQ(c["stop_bits"], 2);
  ASSERT_EQ(cli({"set", "parity", "odd", "--baud", "19200", "--station", "7", "--stop-bits", "2"}).code, 0);
  EXPECT_EQ(configOf(7, {"--baud", "19200", "--stop-bits", "2", "--parity", "odd"})["parity"], "odd");
}

TEST_P(CliOnEveryLine, BackupThenRestoreOntoAnotherStation) {
  start({otherSettings(1), sim::ModuleSettings{.comm = {.station = 2}}});
  const std::string file = files.file("rack.json");
  Ran r = cli({"backup", file, "--station", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json saved = json::parse(clitest::readText(file));
  EXPECT_EQ(saved["station"], 1);
  EXPECT_EQ(saved["model"], "QV64K");
  EXPECT_TRUE(
      std::regex_match(saved["saved"].get<std::string>(),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}")))
      << saved["saved"];
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()), {}), 1);

  // A second backup to the same file needs --force.
  r = cli({"backup", file, "--station", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(cli({"backup", file, "--station", "1", "--force"}).code, 0);

  r = cli({"restore", file, "--stations", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].rfind("station 2: 80 settings written", 0), 0u) << out[0];
  EXPECT_NE(out[0].find("read back equal"), std::string::npos);
  EXPECT_EQ(out[1], "restore: 1 of 1 stations done");

  const json clone = configOf(2);
  EXPECT_EQ(clone["channels"], saved["channels"]);
  EXPECT_EQ(clone["station"], 2);  // a clone keeps its own address

  // Only the address differs now; restoring again writes nothing.
  r = cli({"diff", file, "--station", "2"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "station: module 2, file 1\n");
  // The scope restore uses: a clone is equal.
  r = cli({"diff", file, "--station", "2", "--channels"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "no differences\n");
  EXPECT_EQ(cli({"restore", file, "--station", "2", "--dry-run"}).code, 0);
  r = cli({"restore", file, "--station", "2", "-v"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("station 2: as the file, nothing written"), std::string::npos) << r.out;
  EXPECT_EQ(sent(r.err, "02 06"), 0u);
  EXPECT_EQ(sent(r.err, "02 10"), 0u);
}

// diff --json types each value as the configuration file does.
TEST_F(CliOnBus, DiffJsonTypesValuesAsTheFile) {
  start({sim::ModuleSettings{}, otherSettings(2)});
  const std::string file = files.file("one.json");
  ASSERT_EQ(cli({"backup", file}).code, 0);
  const Ran r = cli({"diff", file, "--station", "2", "--json"});
  EXPECT_EQ(r.code, 4) << r.err;
  const json d = json::parse(r.out)["differences"];
  ASSERT_FALSE(d.empty());
  std::set<std::string> seen;
  for (const json& x : d) {
    const std::string f = x["field"];
    seen.insert(f);
    SCOPED_TRACE(f);
    if (f == "type") {
      EXPECT_TRUE(x["module"].is_string() && x["file"].is_string());
    } else if (f == "enabled") {
      EXPECT_TRUE(x["module"].is_boolean() && x["file"].is_boolean());
    } else {
      EXPECT_TRUE(x["module"].is_number() && x["file"].is_number()) << x.dump();
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"type", "enabled", "offset", "k", "b", "station"}));
  // CH1's offset: -1.0 on the module, 0 in the file.
  for (const json& x : d) {
    if (x["field"] == "offset" && x["ch"] == 1) {
      EXPECT_EQ(x["module"].get<double>(), -1.0);
    }
  }
}

TEST_P(CliOnEveryLine, RestoreToSeveralStationsReportsEachAndTheFirstFailure) {
  start({otherSettings(1), sim::ModuleSettings{.comm = {.station = 2}}, sim::ModuleSettings{.comm = {.station = 4}}});
  const std::string file = files.file("rack.json");
  ASSERT_EQ(cli({"backup", file}).code, 0);
  // Station 3 is not on the bus. One time-out serves present and absent
  // stations alike: generous, and one attempt, so the absent one costs a
  // single wait.
  const Ran r = cli({"restore", file, "--stations", "2-4", "--retries", "0"});
  EXPECT_EQ(r.code, 2) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0].rfind("station 2: 80 settings written", 0), 0u) << out[0];
  EXPECT_EQ(out[1].rfind("station 3: failed: no answer", 0), 0u) << out[1];
  EXPECT_EQ(out[2].rfind("station 4: 80 settings written", 0), 0u) << out[2];
  EXPECT_EQ(out[3], "restore: 2 of 3 stations done, 1 failed");
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(configOf(4)["channels"], configOf(1)["channels"]);
}

TEST_P(CliOnEveryLine, RestoreStopsBetweenStationsOnCtrlC) {
  start({otherSettings(1), sim::ModuleSettings{.comm = {.station = 2}}});
  const std::string file = files.file("rack.json");
  ASSERT_EQ(cli({"backup", file}).code, 0);
  const json before = configOf(2);
  std::atomic<bool> interrupted{true};  // Ctrl-C came before the first station
  harness.interrupted = &interrupted;
  const Ran r = cli({"restore", file, "--stations", "2,1"});
  EXPECT_EQ(r.code, 130);
  EXPECT_EQ(r.out, "restore: 0 of 2 stations done, 2 not reached (interrupted)\n");
  harness.interrupted = nullptr;
  EXPECT_EQ(configOf(2), before);
}

TEST_P(CliOnEveryLine, DryRunWritesNothing) {
  start({otherSettings(1), sim::ModuleSettings{.comm = {.station = 2}}});
  const std::string file = files.file("rack.json");
  ASSERT_EQ(cli({"backup", file}).code, 0);
  const json before = configOf(2);
  const Ran r = cli({"restore", file, "--stations", "2", "--dry-run", "-v"});
  ASSERT_EQ(r.code, 4) << r.err;  // differences, as diff says them
  EXPECT_EQ(sent(r.err, "02 06"), 0u) << r.err;
  EXPECT_EQ(sent(r.err, "02 10"), 0u) << r.err;
  EXPECT_GT(sent(r.err, "02 03"), 0u);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 82u) << r.out;
  EXPECT_EQ(out[0], "station 2: CH1 type: module PT100, file K");
  EXPECT_EQ(out[80], "station 2: 80 differences, nothing written (dry run)");
  EXPECT_EQ(out[81], "dry run: 1 of 1 stations read, 1 differ, nothing written");
  EXPECT_EQ(configOf(2), before);
}

TEST_F(CliOnBus, WithCommTheBusSettingsFollowTheFile) {
  start({sim::ModuleSettings{.comm = {.station = 2}}});
  const std::string file = files.file("comm.json");
  ASSERT_EQ(cli({"backup", file, "--station", "2"}).code, 0);
  json j = json::parse(clitest::readText(file));
  j["station"] = 4;
  j["baud"] = 19200;
  j["stop_bits"] = 2;
  j["channels"][0]["k"] = 1234;
  std::ofstream(file) << j.dump(2);

  // Without --with-comm only the channel is written.
  Ran r = cli({"restore", file, "--station", "2", "--dry-run"});
  ASSERT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(lines(r.out).size(), 3u) << r.out;

  r = cli({"restore", file, "--station", "2", "--with-comm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("station 2: 4 settings written"), std::string::npos) << r.out;
  const json c = configOf(4, {"--baud", "19200", "--stop-bits", "2"});
  EXPECT_EQ(c["station"], 4);
  EXPECT_EQ(c["baud"], 19200);
  EXPECT_EQ(c["channels"][0]["k"], 1234);
}

struct BadField {
  const char* name;
  std::function<void(json&)> spoil;
  const char* message;  // part of the error line
};

void PrintTo(const BadField& b, std::ostream* os) { *os << b.name; }

class BadFiles : public CliOnBus, public ::testing::WithParamInterface<BadField> {};

TEST_P(BadFiles, AreRefusedByNameAndNothingIsWritten) {
  start({otherSettings(1)});
  const std::string good = files.file("good.json");
  ASSERT_EQ(cli({"backup", good}).code, 0);
  json j = json::parse(clitest::readText(good));
  GetParam().spoil(j);
  const std::string bad = files.file("bad.json");
  std::ofstream(bad) << (j.is_string() ? j.get<std::string>() : j.dump(2));
  const json before = configOf(1);
  for (const char* command : {"restore", "diff"}) {
    const Ran r = cli({command, bad, "-v"});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("bad.json"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "发送"), 0u) << r.err;
  }
  EXPECT_EQ(configOf(1), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BadFiles,
    ::testing::Values(BadField{"NoJson", [](json& j) { j = "{\"format\": "; }, "bad.json"},
                      BadField{"Format", [](json& j) { j["format"] = "other"; }, "format"},
                      BadField{"Version", [](json& j) { j["version"] = 99; }, "version"},
                      BadField{"Station", [](json& j) { j["station"] = 300; }, "station"},
                      BadField{"Baud", [](json& j) { j["baud"] = 12345; }, "baud"},
                      BadField{"StopBits", [](json& j) { j["stop_bits"] = 3; }, "stop_bits"},
                      BadField{"Parity", [](json& j) { j["parity"] = "mark"; }, "parity"},
                      BadField{"ChannelCount", [](json& j) { j["channels"].erase(15); }, "channels"},
                      BadField{"ChannelNumber", [](json& j) { j["channels"][4]["ch"] = 9; }, "ch"},
                      BadField{"TypeAndCodeDisagree", [](json& j) { j["channels"][2]["type_code"] = 17; }, "type"},
                      BadField{"TypeCode", [](json& j) { j["channels"][2]["type_code"] = 300; }, "type_code"},
                      BadField{"Enabled", [](json& j) { j["channels"][0]["enabled"] = "yes"; }, "enabled"},
                      BadField{"OffsetText", [](json& j) { j["channels"][5]["offset"] = "abc"; }, "offset"},
                      BadField{"OffsetRange", [](json& j) { j["channels"][5]["offset"] = 5000; }, "offset"},
                      BadField{"K", [](json& j) { j["channels"][7]["k"] = 70000; }, "k"},
                      BadField{"B", [](json& j) { j["channels"][7]["b"] = -40000; }, "b"},
                      BadField{"MissingField", [](json& j) { j["channels"][1].erase("k"); }, "k"},
                      // What the module would refuse, though the file format holds it.
                      BadField{"OffsetTheModuleRefuses", [](json& j) { j["channels"][3]["offset"] = 15.0; },
                               "CH4 offset 15.0: the module takes -12.8..12.7; nothing was sent"},
                      BadField{"TypeCodeTheTableLacks",
                               [](json& j) {
                                 j["channels"][2].erase("type");
                                 j["channels"][2]["type_code"] = 99;
                               },
                               "CH3 type code 99: the module takes PT100 (0)"},
                      BadField{"UnknownTypeName", [](json& j) { j["channels"][2]["type"] = "bogus"; },
                               "one of PT100, PT1000, K"},
                      BadField{"DuplicateKey",
                               [](json& j) {
                                 std::string t = j.dump();
                                 t.insert(1, "\"station\": 9, ");
                                 j = t;
                               },
                               "\"station\" is there twice"},
                      BadField{"Deep",
                               [](json& j) {
                                 std::string t = j.dump();
                                 t.insert(1, "\"x\": " + std::string(100000, '[') + std::string(100000, ']') + ", ");
                                 j = t;
                               },
                               "nested 16 deep at most"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliOnBus, RestoreWritesOnlyTheRegistersThatDiffer) {
  start({otherSettings(1), otherSettings(2)});
  const std::string file = files.file("k.json");
  ASSERT_EQ(cli({"backup", file}).code, 0);
  json j = json::parse(clitest::readText(file));
  j["channels"][2]["k"] = 1;  // CH3 and CH6, the K of CH4 and CH5 equal
  j["channels"][5]["k"] = 2;
  std::ofstream(file) << j.dump(2);
  const Ran r = cli({"restore", file, "--station", "2", "-v"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out)[0], "station 2: 2 settings written in 2 frames (2 registers), read back equal");
  EXPECT_EQ(count(r.err, "发送: 02 06 06 06 00 01"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "发送: 02 06 06 09 00 02"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "发送: 02 10"), 0u) << r.err;
}

// The virtual module carries out the write of the K but its reply is lost
// (the 8th reply: 6 reads, the type's echo, then the K's): restore puts back
// what it changed, the K too, and says so.
TEST_F(CliOnBus, RestoreLostPartWayPutsBackWhatItChanged) {
  start({otherSettings(1)});
  const std::string file = files.file("a.json");
  ASSERT_EQ(cli({"backup", file}).code, 0);
  const json before = configOf(1);
  json j = json::parse(clitest::readText(file));
  j["channels"][0]["type"] = "PT100";
  j["channels"][0]["type_code"] = 0;
  j["channels"][2]["k"] = 1;
  std::ofstream(file) << j.dump(2);
  sim::FaultPlan lose8th;
  lose8th.noAnswer = *sim::When::parse("every=8");
  start({otherSettings(1)}, sim::Model::QV64K, lose8th);
  // The replies that come get the generous time-out; the lost one costs one wait.
  const Ran r = cli({"restore", file, "--retries", "0"});
  EXPECT_EQ(r.code, 2) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0], "station 1: CH1 type: put back to K");
  EXPECT_EQ(out[1], "station 1: CH3 k: put back to 1102");
  EXPECT_EQ(out[2].rfind("station 1: failed: no answer: writing CH3 k 1", 0), 0u) << out[2];
  EXPECT_NE(out[2].find("; 2 settings put back"), std::string::npos) << out[2];
  EXPECT_EQ(configOf(1), before);  // a later lost reply is retried
}

TEST_F(CliOnBus, NoModuleIsHiddenBehindAnother) {
  start({sim::ModuleSettings{}, sim::ModuleSettings{.comm = {.station = 5}}});
  // One attempt each; the generous time-out, since all but station 6 answer.
  const std::vector<std::string> quick = {"--retries", "0"};
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), quick.begin(), quick.end());
    return cli(a);
  };
  // A broadcast would give every module the address.
  Ran r = with({"set", "station", "7", "--station", "0", "-v"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--station 0 reaches every module"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.err, "发送"), 0u) << r.err;

  // Station 5 answers: 1 may not move there, without --force.
  r = with({"set", "station", "5"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("another module answers at station 5 at 9600 bit/s 8N1"), std::string::npos) << r.err;
  EXPECT_EQ(with({"read", "temp", "--station", "1"}).code, 0);

  // reset-comm brings the module to station 1, where another answers.
  r = with({"reset-comm", "--station", "5"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("another module answers at station 1"), std::string::npos) << r.err;

  // restore --with-comm onto a taken address.
  const std::string file = files.file("one.json");
  ASSERT_EQ(cli({"backup", file, "--station", "1"}).code, 0);
  r = with({"restore", file, "--station", "5", "--with-comm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("another module answers at station 1"), std::string::npos) << r.err;
  EXPECT_EQ(configOf(5)["station"], 5);

  // A free address is fine.
  r = with({"set", "station", "6"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(with({"read", "temp", "--station", "6"}).code, 0);
}

TEST_F(CliOnBus, ABroadcastIsNotAConfirmation) {
  start();
  Ran r = cli({"set", "k", "1500", "--ch", "1", "--station", "0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "CH1: k 1500 (sent to every station; a broadcast is not confirmed)\n");
  r = cli({"set", "k", "1500", "--ch", "1", "--station", "0", "--json"});
  EXPECT_EQ(json::parse(r.out)["confirmed"], false);
  r = cli({"set", "k", "1500", "--ch", "1", "--json"});
  EXPECT_EQ(json::parse(r.out)["confirmed"], true);
}

TEST_F(CliOnBus, FileErrorsAfterTheReadHaveTheirOwnExitCode) {
  start();
  // A backup onto a folder names it.
  Ran r = cli({"backup", files.path(), "--force"});
  EXPECT_EQ(r.code, 6);
  EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;

  // A log whose file fills up: the row is cut away, the reason named.
  const std::string file = files.file("log.csv");
  ASSERT_EQ(cli({"log", "--count", "1", "--out", file}).code, 0);
  const std::string before = clitest::readText(file);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = before.size() + 40;  // part of one more row
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  r = cli({"log", "--count", "3", "--period", "0.05", "--out", file});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(r.code, 6);
  EXPECT_NE(r.err.find("write failed (File too large)"), std::string::npos) << r.err;
  EXPECT_EQ(clitest::readText(file), before);
  ASSERT_EQ(cli({"log", "--count", "1", "--out", file}).code, 0);
  const auto rows = lines(clitest::readText(file));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].rfind(rows[1].substr(0, 4), 0), 0u) << rows[2];  // a whole row of its own
  EXPECT_EQ(std::count(rows[2].begin(), rows[2].end(), ','), std::count(rows[1].begin(), rows[1].end(), ','));
}

TEST_F(CliOnBus, RestoreNamesThePortAsGiven) {
  start();
  const std::string file = files.file("a.json");
  ASSERT_EQ(cli({"backup", file}).code, 0);
  const Ran r = harness.run(
      {"restore", file, "--port", module->path(), "--stations", "3", "--timeout", "300", "--retries", "0"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.find("COM100"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("COM100"), std::string::npos) << r.out;
}

// A scan waits the one time-out for present and absent stations alike: the
// generous one, so few absent stations are scanned where one must answer;
// only scans where none answers wait briefly.
TEST_P(CliOnEveryLine, ScanFindsExactlyTheStationsOfTheBus) {
  start(sim::BackgroundModule::stations({1, 3, 6}));
  Ran r = cli({"scan", "--from", "1", "--to", "6"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "9600\t1\tQV64K\n9600\t3\tQV64K\n9600\t6\tQV64K\n");
  // Not a terminal: a line as the speed starts (and every 10 s, not reached).
  EXPECT_EQ(r.err, "scan: 9600 bit/s, stations 1..6\n");

  r = cli({"scan", "--from", "3", "--to", "4", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"([{"baud": 9600, "station": 3, "model": "QV64K"}])"));

  r = cli({"scan", "--from", "4", "--to", "5", "--timeout", "300"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no station 4..5 answered"), std::string::npos) << r.err;
}

TEST_F(CliOnBus, ScanAtSeveralSpeeds) {
  start({sim::ModuleSettings{.comm = {.station = 3, .speedCode = 6}}});  // 19200
  const Ran r = cli({"scan", "--from", "3", "--to", "4", "--bauds", "9600,19200"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "19200\t3\tQV64K\n");
  EXPECT_EQ(r.err, "scan: 9600 bit/s, stations 3..4\nscan: 19200 bit/s, stations 3..4\n");
}

TEST_F(CliOnBus, ExitCodes) {
  start();
  // No answer: nobody at station 3.
  Ran r = cli({"read", "temp", "--station", "3", "--timeout", "300", "--retries", "1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // What was asked comes first: the types, read with the values.
  EXPECT_EQ(r.err.rfind("qv64k-cli: no answer reading the sensor types, registers 220..235: station 3", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("2 attempts"), std::string::npos) << r.err;

  // The module takes offsets of -12.8..12.7 only: refused, nothing sent.
  r = cli({"set", "offset", "20", "--ch", "1", "-v"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the module takes -12.8..12.7"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.err, "发送"), 0u) << r.err;

  // Port errors: held by another program, a number without device, a path
  // that is no device.
  {
    platform::PosixSerialLayer other(*ports, devDir.path());
    ASSERT_EQ(other.sio_open(5), 0);
    r = cli({"read", "temp"});
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("COM5"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
  }
  r = harness.run({"read", "temp", "--port", "COM9"});
  EXPECT_EQ(r.code, 5);
  EXPECT_NE(r.err.find("COM9"), std::string::npos) << r.err;
  r = harness.run({"read", "temp", "--port", files.file("nothing-here")});
  EXPECT_EQ(r.code, 5);
  EXPECT_NE(r.err.find(files.file("nothing-here")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("COM100"), std::string::npos) << r.err;

  // The pty's own path works as the port.
  r = harness.run({"read", "temp", "--port", module->path(), "--timeout", "2000"});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_P(CliOnEveryLine, RestartThenTheModuleAnswersAgain) {
  start();
  const Ran r = cli({"restart"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "station 1: restarting\n");
  // Deaf while restarting (50 ms here); a retry covers it.
  EXPECT_EQ(cli({"info", "--retries", "5"}).code, 0);
}

const std::regex kRow(
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3},-?[0-9]+,1,ok"
    "(,-?[0-9]+\\.[0-9]){2},(,-?[0-9]+\\.[0-9]){13},CH3 fault");

TEST_P(CliOnEveryLine, LogWritesCsvRowsAndStatistics) {
  start();
  Ran r = cli({"log", "--count", "3", "--period", "0.1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 4u) << r.out;
  EXPECT_EQ(rows[0],
            "time,utc_offset_min,station,status,CH1 (°C),CH2 (°C),CH3 (°C),CH4 (°C),CH5 (°C),CH6 (°C),CH7 (°C),"
            "CH8 (°C),CH9 (°C),CH10 (°C),CH11 (°C),CH12 (°C),CH13 (°C),CH14 (°C),CH15 (°C),CH16 (°C),faults");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(std::regex_match(rows[i], kRow)) << rows[i];
  // The types for the header, the enables once, then the temperatures.
  EXPECT_NE(r.err.find("log: 3 rows, 0 failed readings\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("link statistics: requests 5, replies 5"), std::string::npos) << r.err;

  // To a file: the header once, rows appended.
  const std::string file = files.file("log.csv");
  ASSERT_EQ(cli({"log", "--count", "2", "--period", "0.05", "--out", file}).code, 0);
  // Readings at 0, 0.3 and 0.6 s; each (enables first, then values) well
  // within its period.
  r = cli({"log", "--duration", "0.75", "--period", "0.3", "--out", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const auto saved = lines(clitest::readText(file));
  ASSERT_EQ(saved.size(), 1u + 2u + 3u) << clitest::readText(file);
  EXPECT_EQ(saved[0].rfind("time,utc_offset_min,station,status,CH1 (°C)", 0), 0u);
  for (size_t i = 1; i < saved.size(); ++i) EXPECT_TRUE(std::regex_match(saved[i], kRow)) << saved[i];
}

TEST_P(CliOnEveryLine, LogEndsCleanlyWhenInterrupted) {
  start();
  std::atomic<bool> interrupted{false};
  int rows = 0;
  harness.interrupted = &interrupted;
  // Ctrl-C arrives while the second row is being written.
  harness.wallClock = [&] {
    if (++rows == 2) interrupted = true;
    return std::chrono::system_clock::now();
  };
  const Ran r = cli({"log", "--period", "0.05"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 3u) << r.out;
  EXPECT_NE(r.err.find("log: 2 rows, 0 failed readings"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("link statistics: requests 4, replies 4"), std::string::npos) << r.err;
}

// The line goes away for good (the pty closed, the device server gone) and
// comes back a while later at the same name: the log keeps a row per missed
// reading, opens the port again on its own and goes on; the run says so and
// exits 5. --stop-on-port-error ends it at the first one.
TEST_P(CliOnEveryLine, LogOutlivesALineThatDropsAndComesBack) {
  if (line == Line::Pty) linkPath = files.file("line");
  start();
  if (module->tcp()) tcpOptions.port = module->tcp()->port();  // back on the same port
  Ran r;
  std::thread log([&] { r = cli({"log", "--duration", "6", "--period", "0.2", "--timeout", "500"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  module.reset();  // gone
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  startModule();  // back
  log.join();
  EXPECT_EQ(r.code, 5) << r.err;
  // ok rows, then port errors, then ok rows again, one row per reading.
  std::string runs;
  const auto rows = lines(r.out);
  ASSERT_GE(rows.size(), 20u) << r.out;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto cells = clitest::split(rows[i], ',');
    ASSERT_EQ(cells.size(), 21u) << rows[i];
    const char kind = cells[3] == "ok" ? 'o' : cells[3] == "port error" ? 'p' : '?';
    if (runs.empty() || runs.back() != kind) runs += kind;
  }
  EXPECT_EQ(runs, "opo") << r.out;
  EXPECT_NE(r.err.find("logging on, the port is opened again"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the port is open again"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" failed readings (port error "), std::string::npos) << r.err;

  module.reset();
  r = cli({"log", "--duration", "2", "--period", "0.2", "--stop-on-port-error"});
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_LE(lines(r.out).size(), 2u) << "a header and at most the failed row: " << r.out;
}

TEST_P(CliOnEveryLine, LogKeepsGoingWithEmptyCellsWhenTheModuleIsSilent) {
  start();
  const Ran r =
      cli({"log", "--count", "2", "--period", "0.05", "--station", "3", "--timeout", "100", "--retries", "0"});
  EXPECT_EQ(r.code, 2);
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  // No types: a header without units; then rows that say why they are empty.
  EXPECT_EQ(rows[0].rfind("time,utc_offset_min,station,status,CH1,CH2,", 0), 0u) << rows[0];
  EXPECT_TRUE(std::regex_match(rows[1], std::regex(".*,3,no answer,{17}"))) << rows[1];
  EXPECT_NE(r.err.find("log: 2 rows, 2 failed readings (no answer 2)"), std::string::npos) << r.err;
  // One time-out a reading: the header waits for the first one, not for a
  // read of its own.
  EXPECT_NE(r.err.find("time-outs 2"), std::string::npos) << r.err;
}

// A row's status tells a failed reading from a sensor fault; the run exits 2
// when any reading failed, whatever the others did.
TEST_F(CliOnBus, LogSaysWhichReadingsFailedAndExitsTwo) {
  sim::ModuleSettings s;
  s.channels[1].enable = 0;
  s.channels[9].sensorType = sim::SensorType::MV100;
  s.channels[10].sensorType = sim::SensorType::RES;
  // Every fourth reply is not sent: row 1 gets its temperatures, enables
  // and types (1st to 3rd), row 2 loses its temperatures (4th), rows 3 and
  // 4 have theirs (5th, 6th).
  sim::FaultPlan plan;
  plan.noAnswer = *sim::When::parse("every=4");
  start({s}, sim::Model::QV64K, plan);
  const Ran r = cli({"log", "--count", "4", "--period", "0.05", "--timeout", "150", "--retries", "0"});
  EXPECT_EQ(r.code, 2) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  EXPECT_NE(rows[0].find(",CH9 (°C),CH10 (mV),CH11 (Ω),CH12 (°C),"), std::string::npos) << rows[0];
  // CH2 off and CH3 a sensor fault: empty cells in a row that is ok, and
  // the faults cell tells which is which.
  const std::regex ok(".*,1,ok,-?[0-9.]+,,(,-?[0-9.]+){13},CH2 off; CH3 fault");
  EXPECT_TRUE(std::regex_match(rows[1], ok)) << rows[1];
  EXPECT_TRUE(std::regex_match(rows[2], std::regex(".*,1,no answer,{17}"))) << rows[2];
  EXPECT_TRUE(std::regex_match(rows[3], ok)) << rows[3];
  EXPECT_TRUE(std::regex_match(rows[4], ok)) << rows[4];
  EXPECT_NE(r.err.find("log: 4 rows, 1 failed reading (no answer 1)"), std::string::npos) << r.err;
}

// Faults of the network between the tool and the module.
class CliOnNetwork : public CliOnBus, public ::testing::WithParamInterface<Line> {
 protected:
  void SetUp() override { line = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Lines, CliOnNetwork, ::testing::Values(Line::RtuOverTcp, Line::ModbusTcp),
                         [](const ::testing::TestParamInfo<Line>& i) { return std::string(lineName(i.param)); });

TEST_P(CliOnNetwork, LogRecoversFromADroppedConnection) {
  tcpOptions.dropEvery = 2;  // the server goes away after every second reply
  start();
  const Ran r = cli({"log", "--count", "5", "--period", "0.05", "--timeout", "500"});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 6u) << r.out;
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(std::regex_match(rows[i], kRow)) << rows[i];
  // The types for the header, the enables, then five readings.
  EXPECT_NE(r.err.find("replies 7,"), std::string::npos) << r.err;
  // Connected once, then again after the drops behind replies 2, 4 and 6.
  size_t connections = 0;
  for (const std::string& l : module->log())
    if (l.find("client connected") != std::string::npos) ++connections;
  EXPECT_EQ(connections, 4u);
}

TEST_F(CliOnBus, AGatewayReplyToAnotherTransactionIsDroppedAndCounted) {
  line = Line::ModbusTcp;
  tcpOptions.staleEvery = 2;  // replies 2, 4 and 6 come after a copy of the one before
  start();
  const Ran r = cli({"log", "--count", "4", "--period", "0.05", "--retries", "0"});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(std::regex_match(rows[i], kRow)) << rows[i];
  // The types for the header, the enables, then four readings.
  EXPECT_NE(r.err.find("requests 6, replies 6, time-outs 0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("wrong transaction ids 3"), std::string::npos) << r.err;
}

// A second line beside COM5: a serial device server with its own bus.
std::unique_ptr<sim::BackgroundModule> startServer(std::vector<sim::ModuleSettings> bus) {
  sim::BackgroundModule::Config config;
  config.bus = std::move(bus);
  config.tcp = sim::TcpEndpoint::Options{};
  config.module.openSensors.set(2);  // CH3, as on COM5
  std::string err;
  auto m = sim::BackgroundModule::start(config, err);
  EXPECT_TRUE(m) << err;
  return m;
}

TEST_F(CliOnBus, TwoLinesScannedAtOnceGiveBothBuses) {
  start(sim::BackgroundModule::stations({1, 5}));
  const auto server = startServer(sim::BackgroundModule::stations({2, 5, 8}));
  ASSERT_TRUE(server);
  const std::string url = server->path();
  Ran r = cli({"scan", "--from", "1", "--to", "9", "--timeout", "400", "--port", url});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each line's rows in its own order; the lines' rows interleave as they come.
  std::vector<std::string> rows = lines(r.out);
  std::sort(rows.begin(), rows.end());
  const std::vector<std::string> both = {"COM5\t9600\t1\tQV64K", "COM5\t9600\t5\tQV64K",
                                         url + "\t9600\t2\tQV64K", url + "\t9600\t5\tQV64K",
                                         url + "\t9600\t8\tQV64K"};
  std::vector<std::string> expected = both;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected) << r.out;

  r = cli({"scan", "--from", "4", "--to", "6", "--timeout", "400", "--json", "--port", url});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  ASSERT_EQ(j.size(), 2u) << r.out;
  // In the order of the ports (cli() gives COM5 last).
  EXPECT_EQ(j[0]["port"], url);
  EXPECT_EQ(j[1], json::parse(R"({"port": "COM5", "baud": 9600, "station": 5, "model": "QV64K"})"));

  // Found on one line is enough; the silent line says so on stderr.
  r = cli({"scan", "--from", "7", "--to", "8", "--timeout", "300", "--port", url});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, url + "\t9600\t8\tQV64K\n");
  EXPECT_NE(r.err.find("COM5: qv64k-cli: no answer"), std::string::npos) << r.err;

  // Other commands take one line.
  r = cli({"read", "temp", "--port", url});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("only scan, log and backup --stations"), std::string::npos) << r.err;
}

TEST_F(CliOnBus, BackupOfStationsOnTwoLinesWritesAFilePerModule) {
  start(sim::BackgroundModule::stations({1, 5}, otherSettings(1)));
  const auto server = startServer(sim::BackgroundModule::stations({2, 5}));
  ASSERT_TRUE(server);
  const std::string url = server->path();
  const std::string dir = files.file("rack");
  Ran r = cli({"backup", dir, "--stations", "1,2,5", "--retries", "0", "--port", url});
  EXPECT_EQ(r.code, 2) << r.err;  // station 2 is not on COM5, station 1 not behind the server
  const std::string serverName = "tcp_127.0.0.1_" + url.substr(url.rfind(':') + 1);
  EXPECT_EQ(cli::commands::backupFileName(url, 2), serverName + "-station2.json");
  for (const auto& [name, station, k] : {std::tuple{std::string("COM5-station1.json"), 1, 1100},
                                         std::tuple{std::string("COM5-station5.json"), 5, 1100},
                                         std::tuple{serverName + "-station2.json", 2, 1000},
                                         std::tuple{serverName + "-station5.json", 5, 1000}}) {
    SCOPED_TRACE(name);
    const json saved = json::parse(clitest::readText(dir + "/" + name));
    EXPECT_EQ(saved["station"], station);
    EXPECT_EQ(saved["channels"][0]["k"], k);  // each module's own settings
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/COM5-station2.json"));
  EXPECT_NE(r.out.find("COM5\tbackup: 2 of 3 stations saved"), std::string::npos) << r.out;
  // The station named once, where the message names it.
  EXPECT_NE(r.err.find(url + ": qv64k-cli: no answer reading the identity, registers 0..4: station 1, no reply"),
            std::string::npos)
      << r.err;

  // Nothing is overwritten without --force.
  r = cli({"backup", dir, "--stations", "5"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("exists; --force"), std::string::npos) << r.err;
  EXPECT_EQ(cli({"backup", dir, "--stations", "5", "--force"}).code, 0);
}

TEST_F(CliOnBus, LogOfTwoLinesHasAPortColumn) {
  start();
  const auto server = startServer({sim::ModuleSettings{}});
  ASSERT_TRUE(server);
  const std::string url = server->path();
  const std::string file = files.file("two.csv");
  const Ran r = cli({"log", "--count", "2", "--period", "0.1", "--out", file, "--port", url});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto saved = lines(clitest::readText(file));
  ASSERT_EQ(saved.size(), 5u) << clitest::readText(file);
  // One header for both lines: the units may differ between them.
  EXPECT_EQ(saved[0], "port," + module::csvHeader());
  size_t com5 = 0, server5 = 0;
  for (size_t i = 1; i < saved.size(); ++i) {
    const std::string& row = saved[i];
    const size_t comma = row.find(',');
    ASSERT_NE(comma, std::string::npos);
    EXPECT_TRUE(std::regex_match(row.substr(comma + 1), kRow)) << row;
    com5 += row.substr(0, comma) == "COM5";
    server5 += row.substr(0, comma) == url;
  }
  EXPECT_EQ(com5, 2u);
  EXPECT_EQ(server5, 2u);
  // Each line: the types, the enables, two readings.
  EXPECT_NE(r.err.find("COM5: link statistics: requests 4, replies 4"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(url + ": link statistics: requests 4, replies 4"), std::string::npos) << r.err;
}

// The stations a line was asked for since its log had `from` lines: the
// station byte of each request it received.
std::set<int> stationsAsked(const sim::BackgroundModule& m, size_t from) {
  std::set<int> asked;
  const auto log = m.log();
  for (size_t i = from; i < log.size(); ++i)
    if (const size_t at = log[i].find("RX "); at != std::string::npos && at + 5 <= log[i].size())
      asked.insert(std::stoi(log[i].substr(at + 3, 2), nullptr, 16));
  return asked;
}

TEST_F(CliOnBus, EachLineOfALogOrBackupIsAskedOnlyForItsOwnStations) {
  start(sim::BackgroundModule::stations({1, 5}));
  const auto server = startServer(sim::BackgroundModule::stations({2, 5, 8}));
  ASSERT_TRUE(server);
  const std::string url = server->path();
  struct Case {
    std::vector<std::string> lineArgs;  // --port and --stations in this order
    std::set<int> com5, behindServer;
  };
  const Case cases[] = {
      {{"--port", "COM5", "--stations", "1,5", "--port", url, "--stations", "8"}, {1, 5}, {8}},
      // One before every port is the default of a port without its own.
      {{"--stations", "5", "--port", "COM5", "--port", url, "--stations", "2,8"}, {5}, {2, 8}},
      {{"--port", url, "--stations=2", "--port=COM5", "--stations", "1"}, {1}, {2}},
      // One alone is every port's, wherever it stands.
      {{"--port", "COM5", "--port", url, "--stations", "5"}, {5}, {5}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.lineArgs));
    const size_t com5Before = module->log().size(), serverBefore = server->log().size();
    std::vector<std::string> args = {"log", "--count", "2", "--period", "0.1", "--retries", "0"};
    args.insert(args.end(), kSlowOk.begin(), kSlowOk.end());
    args.insert(args.end(), k.lineArgs.begin(), k.lineArgs.end());
    const Ran r = harness.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(stationsAsked(*module, com5Before), k.com5);
    EXPECT_EQ(stationsAsked(*server, serverBefore), k.behindServer);
    // Two rows of each station, each led by its own line.
    std::map<std::string, std::multiset<int>> rows;
    for (const std::string& row : lines(r.out)) {
      const auto cells = clitest::split(row, ',');
      ASSERT_GE(cells.size(), 4u) << row;
      if (cells[0] == "port") continue;
      EXPECT_EQ(cells[4], "ok") << row;
      rows[cells[0]].insert(std::stoi(cells[3]));
    }
    auto twice = [](const std::set<int>& s) {
      std::multiset<int> m;
      for (int st : s) m.insert({st, st});
      return m;
    };
    EXPECT_EQ(rows["COM5"], twice(k.com5)) << r.out;
    EXPECT_EQ(rows[url], twice(k.behindServer)) << r.out;
  }

  // backup the same way.
  const std::string dir = files.file("rack");
  const size_t com5Before = module->log().size(), serverBefore = server->log().size();
  Ran r = harness.run({"backup", dir, "--timeout", "2000", "--port", url, "--stations", "2,8", "--port", "COM5",
                       "--stations", "5"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(stationsAsked(*module, com5Before), std::set<int>{5});
  EXPECT_EQ(stationsAsked(*server, serverBefore), (std::set<int>{2, 8}));
  EXPECT_TRUE(std::filesystem::exists(dir + "/COM5-station5.json"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + cli::commands::backupFileName(url, 8)));
  // A third line without stations of its own asks --station; 0 is none.
  const std::string third = files.file("no-such-line");
  r = harness.run({"backup", dir, "--force", "--station", "0", "--timeout", "2000", "--port", url, "--stations", "2",
                   "--port", "COM5", "--stations", "5", "--port", third});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(third + ": qv64k-cli: --stations none for " + third), std::string::npos) << r.err;
}

TEST_F(CliOnBus, MessagesNameANetworkLineAsTypedAndTheStationOnce) {
  start();
  sim::BackgroundModule::Config config;
  config.bus = sim::BackgroundModule::stations({1});
  config.tcp = sim::TcpEndpoint::Options{};
  config.loop.faults.badCrc = *sim::When::parse("always");
  std::string err;
  auto server = sim::BackgroundModule::start(config, err);
  ASSERT_TRUE(server) << err;
  const std::string url = server->path();
  auto check = [&](const Ran& r) {
    EXPECT_EQ(r.err.find("COM100"), std::string::npos) << r.err;
    for (const std::string& l : lines(r.err)) {
      const size_t first = l.find("station 1");
      if (first != std::string::npos) {
        EXPECT_EQ(l.find("station 1", first + 1), std::string::npos) << l;
      }
    }
  };
  Ran r = harness.run({"scan", "--port", url, "--from", "1", "--to", "1", "--timeout", "300"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("9600 bit/s, "), std::string::npos) << r.err;
  check(r);
  r = harness.run({"log", "--port", url, "--stations", "1,2", "--count", "1", "--timeout", "300", "--retries", "0"});
  EXPECT_EQ(r.code, 2) << r.err;
  check(r);
  // The server goes away while the log runs: the log goes on and names the
  // line it opens again.
  std::thread logging([&] {
    r = harness.run({"log", "--port", url, "--duration", "2", "--period", "0.2", "--timeout", "300"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  server.reset();
  logging.join();
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_NE(r.err.find("qv64k-cli: port error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(url), std::string::npos) << r.err;
  check(r);
}

TEST_F(CliOnBus, FindThoroughFindsAModuleAt4800EvenParityTwoStopBits) {
  // 4800 bit/s (code 4), 2 stop bits, even parity, at station 9.
  start({sim::ModuleSettings{.comm = {.station = 9, .speedCode = 4, .stopCode = 2, .parityCode = 2}}});
  const Ran r = harness.run({"find", "--thorough", "--port", "COM5", "--to", "10", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["baud"], 4800);
  EXPECT_EQ(j["parity"], "even");
  EXPECT_EQ(j["stop_bits"], 2);
  EXPECT_EQ(j["stations"], json::parse(R"([{"station": 9, "model": "QV64K"}])"));
  // The estimate first; the same speed and stop bits with another parity
  // were tried and not heard.
  EXPECT_EQ(r.err.rfind("find --thorough: COM5, ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("at most "), std::string::npos) << r.err;
  EXPECT_TRUE(module->waitForLog("ignored: PC line 4800 bit/s 2 stop bits parity none", std::chrono::seconds(1)));
  EXPECT_TRUE(module->waitForLog("ignored: PC line 4800 bit/s 2 stop bits parity odd", std::chrono::seconds(1)));
  // It only read.
  for (const std::string& l : module->log()) EXPECT_EQ(l.find("RX 09 06"), std::string::npos) << l;
  EXPECT_EQ(configOf(9, {"--baud", "4800", "--parity", "even", "--stop-bits", "2"})["baud"], 4800);

  const Ran net = harness.run({"find", "--thorough", "--port", "tcp://127.0.0.1:502"});
  EXPECT_EQ(net.code, 1);
  EXPECT_NE(net.err.find("the server's own"), std::string::npos) << net.err;
}

TEST_F(CliOnBus, FindNamesPortAndSpeed) {
  start({sim::ModuleSettings{.comm = {.station = 6, .speedCode = 6}}});  // 19200
  Ran r = harness.run({"find"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "port: COM5\ndevice: " + module->path() + "\nbaud: 19200\nstation: 6\nmodel: QV64K\n");

  r = harness.run({"find", "--port", "COM5", "--json", "-v"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["baud"], 19200);
  EXPECT_NE(r.err.find("find: COM5 at 9600 bit/s: no answer"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("发送: 00 03 00 00 00 05 84 18"), std::string::npos);

  r = harness.run({"find", "--port", "COM9"});
  EXPECT_EQ(r.code, 2);
}

TEST_F(CliOnBus, PortsListsWhatSettingsAndDevicesNumber) {
  start();
  std::ofstream(devDir.file("ttyS0")) << "";
  Ran r = harness.run({"ports"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "COM1\t" + devDir.file("ttyS0") + "\nCOM5\t" + module->path() + "\t[Ports]\n");
  r = harness.run({"ports", "--json"});
  EXPECT_EQ(json::parse(r.out)[1]["from_settings"], true);
}

// --- the program as a process ----------------------------------------------

struct Process {
  pid_t pid = -1;
  std::string outFile, errFile;
};

Process spawnCli(const std::vector<std::string>& args, const std::string& configHome, const std::string& dir) {
  Process p;
  p.outFile = dir + "/out.txt";
  p.errFile = dir + "/err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, p.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, p.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) envText.push_back(*e);
  envText.push_back("XDG_CONFIG_HOME=" + configHome);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {QV64K_CLI_PATH};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&p.pid, QV64K_CLI_PATH, &fa, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return p;
}

// Exit code, or -1 when the process did not end within `limit`.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST_F(CliOnBus, TheProgramNumbersPortsFromTheWindowsSettingsFile) {
  start();
  clitest::TempDir configHome, outDir;
  std::filesystem::create_directories(configHome.file("qv64k"));
  // As QSettings writes it; the folder of the window's settings.
  configHome.write("qv64k/qv64k.conf", "[Config]\nComPort=4\n\n[Ports]\nCOM4=" + module->path() + "\n");
  Process p = spawnCli({"read", "temp", "--port", "COM4", "--timeout", "2000"}, configHome.path(), outDir.path());
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(waitFor(p.pid, std::chrono::seconds(30)), 0) << clitest::readText(p.errFile);
  EXPECT_EQ(lines(clitest::readText(p.outFile)).size(), 16u);

  p = spawnCli({"set", "k", "x", "--ch", "1", "--port", "COM4"}, configHome.path(), outDir.path());
  EXPECT_EQ(waitFor(p.pid, std::chrono::seconds(30)), 1);
  EXPECT_EQ(clitest::readText(p.outFile), "");
}

TEST_F(CliOnBus, CtrlCEndsTheLogOfTheProgramCleanly) {
  start();
  clitest::TempDir configHome, outDir;
  Process p = spawnCli({"log", "--period", "0.1", "--port", module->path(), "--timeout", "2000"}, configHome.path(),
                       outDir.path());
  ASSERT_GT(p.pid, 0);
  // Until two rows are there (bounded).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lines(clitest::readText(p.outFile)).size() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(lines(clitest::readText(p.outFile)).size(), 3u) << clitest::readText(p.errFile);
  kill(p.pid, SIGINT);
  EXPECT_EQ(waitFor(p.pid, std::chrono::seconds(30)), 0);
  const std::string out = clitest::readText(p.outFile);
  EXPECT_EQ(out.back(), '\n');  // no half row
  for (const auto& row : lines(out)) EXPECT_TRUE(row.rfind("time,", 0) == 0 || std::regex_match(row, kRow)) << row;
  EXPECT_NE(clitest::readText(p.errFile).find("link statistics: requests"), std::string::npos);
}

}  // namespace
