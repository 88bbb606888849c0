// qv64k-cli commission, calibrate and report against a virtual bus over a
// real pty: a rack with a new module, a correct one, an open sensor and one
// that does not answer; the rerun once they are put right; calibration on a
// module with a known true value; the reports as files.
// Real time: every wait is bounded by a time-out far above what a loaded
// machine needs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "sim/StateFile.h"
#include "tests/cli/CliHarness.h"

// LeakSanitizer: fontconfig and cairo keep their font caches for the life of
// the process (the PDF report loads them once).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz.so\nleak:libglib-2.0.so\n";
}

namespace {

using clitest::lines;
using clitest::Ran;
using nlohmann::json;

// What the plan wants of every module: K everywhere, CH16 off, B 0.
sim::ModuleSettings planned(uint16_t station) {
  sim::ModuleSettings s;
  s.comm.station = station;
  for (auto& ch : s.channels) {
    ch.sensorType = sim::SensorType::K;
    ch.b = 0;
  }
  s.channels[15].enable = 0;
  return s;
}

json plannedConfig() {
  json chans = json::array();
  for (int ch = 1; ch <= 16; ++ch)
    chans.push_back({{"ch", ch}, {"type", "K"}, {"enabled", ch != 16}, {"offset", 0}, {"k", 1000}, {"b", 0}});
  return {{"format", "qv64k-config"}, {"version", 1}, {"station", 1}, {"baud", 9600},
          {"stop_bits", 1}, {"parity", "none"}, {"channels", chans}};
}

// Write frames (06, 10 hex) in a -v trace.
size_t writes(const std::string& trace) {
  size_t n = 0;
  for (const std::string& l : lines(trace))
    n += l.rfind("发送: ", 0) == 0 && l.size() > 14 && (l.compare(10, 4, " 06 ") == 0 || l.compare(10, 4, " 10 ") == 0);
  return n;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Rack : public ::testing::Test {
 protected:
  void start(std::vector<sim::ModuleSettings> bus, std::map<uint16_t, std::bitset<16>> open = {},
             std::optional<int32_t> trueTenths = std::nullopt) {
    module.reset();
    sim::BackgroundModule::Config config;
    config.bus = std::move(bus);
    config.module.seed = 5;
    config.module.trueTenths = trueTenths;
    for (const auto& [station, sensors] : open) {
      config.perStation[station] = config.module;
      config.perStation[station].openSensors |= sensors;
    }
    config.loop.seed = 5;
    config.loop.statePath = files.file("state.ini");
    std::string err;
    module = sim::BackgroundModule::start(config, err);
    ASSERT_TRUE(module) << err;
    home.write("qv64k.conf", "[Ports]\nCOM5=" + module->path() + "\n");
    ports = std::make_unique<platform::IniPortSettings>(std::vector<std::string>{home.file("qv64k.conf")});
    harness.ports = ports.get();
    harness.clock = &clock;
    harness.devDir = devDir.path();
  }
  // The modules as the last run left them, at their stations now.
  std::vector<sim::ModuleSettings> saved() {
    std::vector<sim::StateEntry> entries;
    std::string err;
    EXPECT_EQ(sim::loadBusState(files.file("state.ini"), entries, err), sim::LoadResult::Loaded) << err;
    std::vector<sim::ModuleSettings> out;
    for (const auto& e : entries) out.push_back(e.settings);
    return out;
  }
  Ran cli(std::vector<std::string> args) {
    args.insert(args.end(), {"--port", "COM5", "--timeout", "1500"});
    return harness.run(args);
  }
  void writePlan() {
    files.write("k.json", plannedConfig().dump(2));
    json plan = {{"format", "qv64k-plan"}, {"version", 1}, {"name", "柜2"},
                 {"line", {{"baud", 9600}, {"parity", "none"}, {"stop_bits", 1}}}};
    const json checks = {{"model", "QV64K"}, {"range", {100, 150}}};
    for (auto [label, st] : std::vector<std::pair<const char*, int>>{{"柜2-槽1", 3}, {"柜2-槽2", 5}, {"柜2-槽3", 7}, {"柜2-槽4", 9}})
      plan["modules"].push_back({{"label", label}, {"station", st}, {"config", "k.json"}, {"checks", checks}});
    files.write("plan.json", plan.dump(2));
  }

  clitest::TempDir home, devDir, files;
  modbus::SteadyLineClock clock;
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<platform::IniPortSettings> ports;
  clitest::Harness harness;
};

TEST_F(Rack, CommissionSaysWhatFailedAndTheRerunPassesWithoutRewriting) {
  // New at 1 (factory settings), correct at 5, CH3 open at 7, nothing at 9.
  start({sim::ModuleSettings{}, planned(5), sim::ModuleSettings{.comm = {.station = 7}}}, {{7, std::bitset<16>(0b100)}});
  writePlan();
  const std::string report = files.file("r1.json");
  Ran r = cli({"commission", files.file("plan.json"), "--interval", "0", "--retries", "0", "--report", report, "-v"});
  EXPECT_EQ(r.code, 7) << r.out << r.err;  // the first failure: CH3's check at 7
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], "柜2-槽1\tstation 3\tpassed, new at station 1: address given, wrote and read back 33 settings");
  EXPECT_EQ(out[1], "柜2-槽2\tstation 5\tpassed, configuration already so, nothing written");
  EXPECT_EQ(out[2], "柜2-槽3\tstation 7\tFAILED at checks; fault: CH3: fault in 5 of 5 readings");
  EXPECT_EQ(out[3].rfind("柜2-槽4\tstation 9\tFAILED at find: no answer reading the identity, registers 0..4: station 9", 0), 0u) << out[3];
  EXPECT_NE(out[3].find("no new module at station 1 either"), std::string::npos) << out[3];
  EXPECT_EQ(out[4], "commission 柜2: 2 of 4 modules passed; left: 柜2-槽3, 柜2-槽4");
  EXPECT_EQ(out[5], "report: " + report);
  EXPECT_GT(writes(r.err), 0u);
  EXPECT_EQ(count(r.err, "发送: 05 06"), 0u);
  EXPECT_EQ(count(r.err, "发送: 05 10"), 0u);
  EXPECT_EQ(count(r.err, "发送: 01 06 00 1E 00 03"), 1u) << "the new module got its address once";

  const json j = json::parse(clitest::readText(report));
  ASSERT_EQ(j["modules"].size(), 4u);
  EXPECT_EQ(j["summary"], json({{"modules", 4}, {"passed", 2}, {"failed", 2}, {"not_reached", 0}}));
  EXPECT_EQ(j["modules"][0]["readdressed"], true);
  EXPECT_EQ(j["modules"][0]["bus"]["station"], 3);
  EXPECT_EQ(j["modules"][0]["channels"][0]["type"], "K");
  EXPECT_EQ(j["modules"][0]["settings"][0], json({{"field", "station"}, {"module", "1"}, {"plan", "3"}, {"state", "written"}}));
  EXPECT_EQ(j["modules"][1]["settings"], json::array());
  EXPECT_EQ(j["modules"][1]["identity"]["firmware"], "1.00");
  EXPECT_EQ(j["modules"][1]["bus"]["baud"], 9600);
  ASSERT_EQ(j["modules"][1]["checks"][3]["name"], "range");
  EXPECT_EQ(j["modules"][1]["checks"][3]["criterion"], "CH1-15: 100.0..150.0");
  EXPECT_NE(j["modules"][1]["checks"][3]["detail"].get<std::string>().find("CH1-15: 75 readings "), std::string::npos);
  // CH16 is switched off: no reading, whatever its register holds.
  const json& off = j["modules"][1]["channels"][15];
  EXPECT_EQ(off["enabled"], false);
  ASSERT_FALSE(off["readings"].empty());
  for (const json& v : off["readings"]) EXPECT_TRUE(v.is_null()) << off.dump();
  EXPECT_TRUE(j["modules"][1]["channels"][0]["readings"][0].is_number());
  EXPECT_EQ(j["modules"][2]["failed_step"], "checks");
  EXPECT_TRUE(j["modules"][2]["channels"][2]["readings"][0].is_null());
  json failedChecks = json::array();
  for (const json& c : j["modules"][2]["checks"])
    if (!c["pass"]) failedChecks.push_back(c["name"]);
  EXPECT_EQ(failedChecks, json::array({"fault"}));
  EXPECT_EQ(j["modules"][3]["failed_step"], "find");

  // The sensor mended, the fourth module on the line at its factory station:
  // it is the new one now; the others are not written again.
  std::vector<sim::ModuleSettings> bus = saved();
  ASSERT_EQ(bus.size(), 3u);
  bus.push_back(sim::ModuleSettings{});
  start(bus);
  // The rerun replaces the first report and adds HTML beside it: the JSON
  // still names the address the first run gave 柜2-槽1.
  const std::string html = files.file("r1.html");
  // A Chinese report (the JSON on stdout and in the file is the same in either language).
  r = cli({"commission", files.file("plan.json"), "--lang", "zh", "--interval", "0", "--json", "-v", "--report", report, "--report", html,
           "--force"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const json s = json::parse(r.out);
  EXPECT_EQ(s["passed"], 4);
  EXPECT_EQ(s["left"], json::array());
  EXPECT_EQ(s["reports"], json::array({report, html}));
  EXPECT_EQ(s["modules"][0]["settings"], json::array());
  EXPECT_EQ(s["modules"][1]["settings"], json::array());
  EXPECT_EQ(s["modules"][2]["settings"], json::array()) << "station 7 was written in the first run";
  EXPECT_EQ(s["modules"][3]["readdressed"], true);
  EXPECT_EQ(s["modules"][0]["readdressed"], false);
  EXPECT_EQ(s["modules"][0]["readdressed_before"], j["date"]);
  EXPECT_FALSE(s["modules"][1].contains("readdressed_before"));
  const json j2 = json::parse(clitest::readText(report));
  EXPECT_EQ(j2["modules"][0]["readdressed_before"], j["date"]);
  EXPECT_NE(clitest::readText(html).find("新模块，站号 1 已于 " + j["date"].get<std::string>() + " 改为 3；配置已一致，未写入"),
            std::string::npos);
  for (const char* st : {"03", "05", "07"}) {
    EXPECT_EQ(count(r.err, std::string("发送: ") + st + " 06"), 0u) << st;
    EXPECT_EQ(count(r.err, std::string("发送: ") + st + " 10"), 0u) << st;
  }

  // A third run writes nothing at all.
  r = cli({"commission", files.file("plan.json"), "--interval", "0", "-v"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(writes(r.err), 0u) << r.err;
  EXPECT_EQ(count(r.out, "configuration already so, nothing written"), 4u) << r.out;
  // Two reports of one name, or one of no format: refused before anything is sent.
  EXPECT_EQ(cli({"commission", files.file("plan.json"), "--report", html, "--report", html, "--force"}).code, 1);
  EXPECT_EQ(cli({"commission", files.file("plan.json"), "--report", html, "--report", files.file("r.txt")}).code, 1);
}

TEST_F(Rack, DryRunAndStopOnErrorAndBadPlans) {
  start({sim::ModuleSettings{}, sim::ModuleSettings{.comm = {.station = 5}}});
  writePlan();
  Ran r = cli({"commission", files.file("plan.json"), "--dry-run", "-v", "--retries", "0"});
  EXPECT_EQ(writes(r.err), 0u) << r.err;
  EXPECT_GT(count(r.err, "发送: 05 03"), 0u);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), (1u + 33u + 1u) + (33u + 1u) + 1u + 1u + 1u) << r.out;
  EXPECT_EQ(out[0], "柜2-槽1: station: module 1, plan 3");
  EXPECT_EQ(out[1], "柜2-槽1: CH1 type: module PT100, plan K");
  EXPECT_EQ(out[34], "柜2-槽1\tstation 3\tdry run, new at station 1: would get its address, would write 33 settings");
  EXPECT_EQ(out[68], "柜2-槽2\tstation 5\tdry run, would write 33 settings");
  EXPECT_NE(out[69].find("the new module at station 1 would go to 柜2-槽1"), std::string::npos) << out[69];
  EXPECT_EQ(out[71], "dry run 柜2: 2 of 4 modules reachable, nothing written; left: 柜2-槽3, 柜2-槽4");
  EXPECT_EQ(r.code, 2);
  // The same as JSON: nothing passed, each setting one that would be written.
  r = cli({"commission", files.file("plan.json"), "--dry-run", "--json", "--retries", "0"});
  const json dj = json::parse(r.out);
  EXPECT_EQ(dj["reachable"], 2);
  EXPECT_FALSE(dj.contains("passed"));
  EXPECT_EQ(dj["modules"][0]["result"], "dry run");
  EXPECT_EQ(dj["modules"][0]["settings"].size(), 34u);
  for (const json& st : dj["modules"][0]["settings"]) EXPECT_EQ(st["state"], "would write");
  EXPECT_EQ(dj["modules"][2]["result"], "failed");

  // Stops at 柜2-槽3 (not there): 柜2-槽4 is not reached.
  r = cli({"commission", files.file("plan.json"), "--stop-on-error", "--interval", "0", "--retries", "0"});
  EXPECT_EQ(r.code, 2) << r.out;
  out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  EXPECT_EQ(out[3], "柜2-槽4\tstation 9\tnot reached");
  EXPECT_EQ(out[4], "commission 柜2: 2 of 4 modules passed; left: 柜2-槽3, 柜2-槽4");

  // Ctrl-C before the first module: none is touched, exit 130.
  std::atomic<bool> interrupted{true};
  harness.interrupted = &interrupted;
  r = cli({"commission", files.file("plan.json"), "-v"});
  harness.interrupted = nullptr;
  EXPECT_EQ(r.code, 130);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out).back(), "commission 柜2: 0 of 4 modules passed; left: 柜2-槽1, 柜2-槽2, 柜2-槽3, 柜2-槽4 (interrupted)");

  // A bad plan, a bad report name, line options beside a plan: refused, nothing sent.
  const uint64_t before = module->requests();
  files.write("bad.json", R"({"format": "qv64k-plan", "version": 1, "name": "x", "line": {"baud": 9600, "parity": "none", "stop_bits": 1},
    "modules": [{"label": "a", "station": 300, "config": "k.json"}]})");
  r = cli({"commission", files.file("bad.json")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.json: module 1: station = 300; allowed: an integer 1..247"), std::string::npos) << r.err;
  r = cli({"commission", files.file("plan.json"), "--report", files.file("r.txt")});
  EXPECT_EQ(r.code, 1);
  r = cli({"commission", files.file("plan.json"), "--baud", "19200"});
  EXPECT_EQ(r.code, 1);
  files.write("bad.jsonl", "{\"time\": 1}\n");
  r = cli({"commission", files.file("plan.json"), "--report", files.file("r.html"), "--record", files.file("bad.jsonl")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.jsonl: line 1: time = 1; allowed: a text (not a calibration record)"), std::string::npos) << r.err;
  EXPECT_EQ(module->requests(), before);
}

TEST_F(Rack, CalibrationAgainstAKnownTrueValue) {
  // Every channel measures 20.0; CH2 has an offset of 0.7 already, CH3 an open sensor.
  sim::ModuleSettings s = planned(4);
  s.channels[1].offset = 7;
  start({s}, {{4, std::bitset<16>(0b100)}}, 200);
  const std::string record = files.file("cal.jsonl");
  Ran r = cli({"calibrate", "--station", "4", "--ch", "1-3", "--reference", "20.3", "--samples", "4", "--interval", "0",
               "--settle", "0", "--record", record});
  EXPECT_EQ(r.code, 7) << r.out << r.err;  // CH3 refused
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0], "CH1\tok\toffset 0.0 -> 0.3\tmean after 20.3");
  EXPECT_EQ(out[1], "CH2\tok\toffset 0.7 -> 0.3\tmean after 20.3");
  EXPECT_EQ(out[2].rfind("CH3\tfault\toffset 0.0", 0), 0u) << out[2];

  const auto rec = lines(clitest::readText(record));
  ASSERT_EQ(rec.size(), 3u);
  const json c2 = json::parse(rec[1]);
  EXPECT_EQ(c2["port"], "COM5");
  EXPECT_EQ(c2["station"], 4);
  EXPECT_EQ(c2["identity"]["firmware"], "1.00");
  EXPECT_EQ(c2["channel"], 2);
  EXPECT_EQ(c2["reference"], 20.3);
  EXPECT_EQ(c2["readings_before"], json::array({20.7, 20.7, 20.7, 20.7}));
  EXPECT_EQ(c2["offset_before"], 0.7);
  EXPECT_EQ(c2["offset_after"], 0.3);
  EXPECT_EQ(c2["readings_after"], json::array({20.3, 20.3, 20.3, 20.3}));
  EXPECT_EQ(c2["result"], "ok");
  EXPECT_EQ(c2["identity"]["model"], "QV64K");
  EXPECT_TRUE(json::parse(rec[2])["offset_after"].is_null());

  // K and B stay; the offsets are in the module.
  r = cli({"read", "config", "--json", "--station", "4"});
  const json cfg = json::parse(r.out);
  EXPECT_EQ(cfg["channels"][0]["offset"], 0.3);
  EXPECT_EQ(cfg["channels"][1]["offset"], 0.3);
  EXPECT_EQ(cfg["channels"][2]["offset"], 0);
  for (const json& ch : cfg["channels"]) {
    EXPECT_EQ(ch["k"], 1000);
    EXPECT_EQ(ch["b"], 0);
  }

  // The module has tenths: a reference or tolerance with more is refused, not rounded.
  for (const char* bad : {"25.05", "20.350"}) {
    const uint64_t before = module->requests();
    r = cli({"calibrate", "--station", "4", "--ch", "1", "--reference", bad, "--record", record});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_NE(r.err.find("at most one decimal (the module has tenths of a degree)"), std::string::npos) << r.err;
    EXPECT_EQ(module->requests(), before);
  }
  EXPECT_EQ(cli({"calibrate", "--station", "4", "--ch", "1", "--reference", "20", "--tolerance", "0.15"}).code, 1);

  // An offset the module cannot take is refused and nothing is written.
  r = cli({"calibrate", "--station", "4", "--ch", "1", "--reference", "40", "--samples", "2", "--interval", "0",
           "--settle", "0", "--record", record, "-v"});
  EXPECT_EQ(r.code, 7);
  EXPECT_NE(r.out.find("offset out of range"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.err, "发送: 04 06"), 0u);
  EXPECT_EQ(lines(clitest::readText(record)).size(), 4u);

  // The present state with the record, in each format, in Chinese.
  for (const char* name : {"s.html", "s.json", "s.pdf"}) {
    r = cli({"report", "--stations", "4", "--report", files.file(name), "--record", record, "--interval", "0", "--lang", "zh"});
    EXPECT_EQ(r.code, 0) << name << r.err;
    EXPECT_EQ(r.out, "报告：" + files.file(name) + "：已读取 1 个站（共 1 个）\n");
  }
  const json sj = json::parse(clitest::readText(files.file("s.json")));
  EXPECT_EQ(sj["kind"], "state");
  EXPECT_EQ(sj["calibrations"].size(), 4u);
  for (const json& c : sj["calibrations"]) EXPECT_EQ(c["module"], "站号 4") << "the same port, station and identifier";
  EXPECT_EQ(sj["modules"][0]["channels"][0]["offset"], 0.3);
  EXPECT_NE(clitest::readText(files.file("s.html")).find("校准记录"), std::string::npos);
  EXPECT_EQ(clitest::readText(files.file("s.pdf")).rfind("%PDF-", 0), 0u);
  // The PDF's text is Chinese as written (poppler reads it back).
  const std::string txt = files.file("s.txt");
  const std::string cmd = "pdftotext " + files.file("s.pdf") + " " + txt;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = clitest::readText(txt);
  EXPECT_NE(text.find("状态报告"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("校准记录"), std::string::npos);
  EXPECT_NE(text.find("技术员"), std::string::npos);

  // A run cut off in the middle of its line: the report skips that line and
  // says so, the next calibration starts a line of its own.
  { std::ofstream(record, std::ios::binary | std::ios::app) << rec[0].substr(0, 30); }
  r = cli({"report", "--stations", "4", "--report", files.file("cut.json"), "--record", record, "--interval", "0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("cal.jsonl: line 5: cut short or no JSON, skipped"), std::string::npos) << r.err;
  EXPECT_EQ(json::parse(clitest::readText(files.file("cut.json")))["calibrations"].size(), 4u);
  r = cli({"calibrate", "--station", "4", "--ch", "1", "--reference", "20.3", "--samples", "2", "--interval", "0",
           "--settle", "0", "--record", record});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto after = lines(clitest::readText(record));
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(after[4], rec[0].substr(0, 30));
  EXPECT_EQ(json::parse(after[5])["channel"], 1);
}

// Every output is known good before the first request: a report or record
// that cannot be written leaves the modules untouched (exit 6), and an
// existing report is replaced only with --force.
TEST_F(Rack, OutputsThatCannotBeWrittenAreRefusedBeforeAnythingIsSent) {
  start({sim::ModuleSettings{}, sim::ModuleSettings{.comm = {.station = 5}}});
  writePlan();
  files.write("old.html", "kept");
  std::filesystem::create_directory(files.file("folder"));
  std::filesystem::create_directory(files.file("folder.html"));
  ASSERT_EQ(::mkfifo(files.file("fifo.html").c_str(), 0600), 0);
  const std::string plan = files.file("plan.json");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"commission", plan, "--report", files.file("nodir/x.html")}, "no folder"},
      {{"commission", plan, "--report", files.file("old.html")}, "exists (not overwritten)"},
      {{"commission", plan, "--report", files.file("folder.html")}, "is a folder"},
      {{"commission", plan, "--report", files.file("fifo.html")}, "is not a regular file"},
      {{"report", "--stations", "5", "--report", files.file("old.html")}, "exists (not overwritten)"},
      {{"calibrate", "--station", "5", "--ch", "1", "--reference", "20", "--record", files.file("folder")}, "is a folder"},
  };
  const uint64_t before = module->requests();
  for (const Case& c : cases) {
    const Ran r = cli(c.args);
    EXPECT_EQ(r.code, 6) << c.args.back() << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(module->requests(), before);
  EXPECT_EQ(clitest::readText(files.file("old.html")), "kept");

  const Ran r = cli({"report", "--stations", "5", "--report", files.file("old.html"), "--force", "--interval", "0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(clitest::readText(files.file("old.html")).find("<html"), std::string::npos);
}

}  // namespace
