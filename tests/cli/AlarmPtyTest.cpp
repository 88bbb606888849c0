// log --alarms against the virtual module over a real pty: a module whose
// channels step and ramp across the limits of an alarm file, and one that
// goes silent for a while. Real time, every wait bounded; the events' times
// come from a wall clock that stands still, so that every line can be
// written down.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"

namespace {

using clitest::lines;
using clitest::Ran;
using nlohmann::json;

class AlarmLog : public ::testing::Test {
 protected:
  void start(const sim::VirtualModule::Options& options) {
    sim::BackgroundModule::Config config;
    config.module = options;
    config.module.seed = 5;
    config.loop.seed = 5;
    std::string err;
    module = sim::BackgroundModule::start(config, err);
    ASSERT_TRUE(module) << err;
    home.write("qv64k.conf", "[Ports]\nCOM5=" + module->path() + "\n");
    ports = std::make_unique<platform::IniPortSettings>(std::vector<std::string>{home.file("qv64k.conf")});
    harness.ports = ports.get();
    harness.clock = &clock;
    harness.devDir = devDir.path();
    harness.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'798'963'200'000)); };
  }
  // The event log's lines as JSON.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const std::string& l : lines(clitest::readText(files.file("events.jsonl")))) out.push_back(json::parse(l));
    return out;
  }
  static json event(const char* kind, int channel, const char* condition, const char* severity, json value,
                    json limit) {
    return json{{"time", "2027-01-03T08:00:00.000Z"},
                {"event", kind},
                {"station", 1},
                {"channel", channel > 0 ? json(channel) : json()},
                {"condition", condition},
                {"severity", severity},
                {"value", value},
                {"limit", limit}};
  }

  clitest::TempDir home, devDir, files;
  modbus::SteadyLineClock clock;
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<platform::IniPortSettings> ports;
  clitest::Harness harness;
};

TEST_F(AlarmLog, WritesTheEventsOfARampingModule) {
  sim::VirtualModule::Options o;
  o.trueTenths = 200;
  o.openSensors.set(2);                            // CH3: a sensor break from the start
  o.ramps.push_back(*sim::parseRamp("1:300"));     // CH1: 5 degrees a second from 20.0
  o.steps.push_back(*sim::parseStep("2:85:0.8"));  // CH2: above its h for half a second
  o.steps.push_back(*sim::parseStep("2:20:1.3"));
  start(o);
  // Station 2 of the file is not polled: no stale alarm of its own.
  files.write("alarms.json", R"({"format": "qv64k-alarms", "version": 1,
    "stations": [{"stations": "1,2", "stale_after_periods": 20,
      "channels": [{"channels": 1, "h": 30, "hh": 35, "deadband": 1},
                   {"channels": "2", "h": 80, "severity": {"h": "minor"}}]}]})");
  const Ran r = harness.run({"log", "--port", "COM5", "--duration", "4", "--period", "0.1", "--timeout", "2000",
                             "--alarms", files.file("alarms.json"), "--events", files.file("events.jsonl"),
                             "--out", files.file("log.csv")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("alarm:"), std::string::npos) << r.err;  // the events went to their file

  std::vector<json> got = events();
  ASSERT_EQ(got.size(), 5u) << clitest::readText(files.file("events.jsonl"));
  // The ramp's values depend on when the readings fell: past the limit by
  // at most what it climbs in a few periods.
  for (size_t i : {3u, 4u}) {
    ASSERT_TRUE(got[i]["value"].is_number()) << got[i];
    const double v = got[i]["value"].get<double>(), limit = i == 3 ? 30.0 : 35.0;
    EXPECT_GT(v, limit) << got[i];
    EXPECT_LE(v, limit + 2.0) << got[i];
    got[i]["value"] = "ramp";
  }
  const std::vector<json> expected = {
      event("raised", 3, "sensor_break", "major", nullptr, nullptr),
      event("raised", 2, "h", "minor", 85.0, 80.0),
      event("cleared", 2, "h", "minor", 20.0, 80.0),
      event("raised", 1, "h", "major", "ramp", 30.0),
      event("raised", 1, "hh", "critical", "ramp", 35.0),
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "event " << i + 1;
  // The rows were logged beside them.
  EXPECT_GE(lines(clitest::readText(files.file("log.csv"))).size(), 20u);
}

// A station that goes silent: its own conditions come and go, and the limit
// alarm of its channel is held through the outage, cleared only by a value
// read after it.
TEST_F(AlarmLog, AnOutageHoldsTheLimitAlarmsUntilFreshValuesCome) {
  sim::VirtualModule::Options o;
  o.trueTenths = 200;
  o.steps.push_back(*sim::parseStep("2:85:0.5"));
  o.steps.push_back(*sim::parseStep("2:20:1.5"));  // while the module is silent
  o.outage = sim::Outage{1000, 1200, 0};
  start(o);
  files.write("alarms.json", R"({"format": "qv64k-alarms", "version": 1,
    "stations": [{"stations": 1, "stale_after_periods": 5, "sensor_break": "off",
                  "channels": [{"channels": 2, "h": 80}]}]})");
  const Ran r = harness.run({"log", "--port", "COM5", "--duration", "3.5", "--period", "0.1", "--timeout", "100",
                             "--retries", "0", "--alarms", files.file("alarms.json"), "--events",
                             files.file("events.jsonl"), "--out", files.file("log.csv")});
  EXPECT_EQ(r.code, 2) << r.err;  // readings failed
  const std::vector<json> expected = {
      event("raised", 2, "h", "major", 85.0, 80.0),   event("raised", 0, "no_answer", "major", nullptr, nullptr),
      event("raised", 0, "stale", "minor", nullptr, nullptr), event("cleared", 0, "no_answer", "major", nullptr, nullptr),
      event("cleared", 0, "stale", "minor", nullptr, nullptr), event("cleared", 2, "h", "major", 20.0, 80.0),
  };
  EXPECT_EQ(events(), expected) << clitest::readText(files.file("events.jsonl"));
}

// Without --events the events are lines on stderr; a bad file or option
// stops the run before the port is opened.
TEST_F(AlarmLog, EventsOnStderrAndBadUsage) {
  sim::VirtualModule::Options o;
  o.trueTenths = 900;
  start(o);
  files.write("alarms.json", R"({"format": "qv64k-alarms", "version": 1,
    "stations": [{"stations": 1, "channels": [{"channels": "1-16", "hh": 85.5}]}]})");
  Ran r = harness.run({"log", "--port", "COM5", "--count", "1", "--timeout", "2000", "--alarms", files.file("alarms.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  size_t raised = 0;
  for (const std::string& l : lines(r.err))
    if (l.find("alarm: 2027-01-03T08:00:00.000Z station 1 CH") == 0 &&
        l.find(": hh raised at 90.0 (limit 85.5, critical)") != std::string::npos)
      ++raised;
  EXPECT_EQ(raised, 16u) << r.err;

  const uint64_t before = module->requests();
  r = harness.run({"log", "--port", "COM5", "--count", "1", "--events", files.file("e.jsonl")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--events goes with --alarms"), std::string::npos) << r.err;
  files.write("bad.json", R"({"format": "qv64k-alarms", "version": 1, "stations": [{"stations": 1, "channels": [{"channels": 1, "h": 80, "hh": 70}]}]})");
  r = harness.run({"watch", "--port", "COM5", "--count", "1", "--alarms", files.file("bad.json")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("stations[1].channels[1].hh = 70; allowed: at or above h (80)"), std::string::npos) << r.err;
  r = harness.run({"alarms", "check", files.file("bad.json")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("stations[1].channels[1].hh = 70"), std::string::npos) << r.err;
  EXPECT_EQ(module->requests(), before);  // nothing was sent for any of them
  r = harness.run({"alarms", "check", files.file("alarms.json")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("stations 1, 16 channels"), std::string::npos) << r.out;
}

// watch marks a channel in alarm and prints the events as they come.
TEST_F(AlarmLog, WatchMarksChannelsInAlarm) {
  sim::VirtualModule::Options o;
  o.trueTenths = 200;
  o.steps.push_back(*sim::parseStep("4:85:0"));
  start(o);
  files.write("alarms.json", R"({"format": "qv64k-alarms", "version": 1,
    "stations": [{"stations": 1, "channels": [{"channels": "1-16", "h": 80}]}]})");
  const Ran r = harness.run({"watch", "--port", "COM5", "--count", "2", "--period", "0.1", "--timeout", "2000",
                             "--alarms", files.file("alarms.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0], "alarm: 2027-01-03T08:00:00.000Z station 1 CH4: h raised at 85.0 (limit 80.0, major)");
  for (size_t i : {1u, 2u})
    EXPECT_NE(out[i].find(" | 1: 20.0 20.0 20.0 85.0! 20.0 "), std::string::npos) << out[i];
}

}  // namespace
