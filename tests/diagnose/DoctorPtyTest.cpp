// qv64k-cli doctor against the virtual module over a real pty: the quick
// scan finds the stations, an echoing adapter is named and --echo then
// reads through it. The timing findings are the manual clock's tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"

namespace {

using clitest::Ran;

TEST(DoctorOnAPty, NamesTheEchoAndReadsThroughItWithTheOption) {
  sim::BackgroundModule::Config config;
  config.bus = sim::BackgroundModule::stations({2, 5});
  config.loop.echo = true;
  std::string err;
  auto module = sim::BackgroundModule::start(std::move(config), err);
  ASSERT_TRUE(module) << err;
  clitest::TempDir home, devDir;
  home.write("qv64k.conf", "[Ports]\nCOM3=" + module->path() + "\n");
  platform::IniPortSettings ports({home.file("qv64k.conf")});
  modbus::SteadyLineClock clock;
  clitest::Harness harness;
  harness.ports = &ports;
  harness.clock = &clock;
  harness.devDir = devDir.path();

  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo);
    std::vector<std::string> args = {"doctor", "--port", "COM3", "--to", "6", "--seconds", "1", "--json"};
    if (echo) args.push_back("--echo");
    const Ran r = harness.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["stations"].size(), 2u) << r.out;
    EXPECT_EQ(j["stations"][0]["station"], 2);
    EXPECT_EQ(j["stations"][1]["station"], 5);
    bool echoWarning = false;
    for (const auto& f : j["findings"]) echoWarning |= f["code"] == "echo" && f["severity"] == "warning";
    EXPECT_EQ(echoWarning, !echo) << r.out;
    EXPECT_GT(j["echoed_replies"].get<int>(), 0);
    // The echo is never taken for a reply; a loaded machine may make one
    // late now and then, which is no business of this test.
    for (const auto& st : j["stations"]) {
      EXPECT_EQ(st["bad_frames"], 0) << r.out;
      EXPECT_GE(st["replies"].get<int>() * 10, st["attempts"].get<int>() * 9) << r.out;
    }
  }
}

}  // namespace

namespace {

// A write's echo is its confirmation's twin: with --echo the commands read
// and write through an echoing adapter as through a clean line.
TEST(EchoOnAPty, CommandsReadAndWriteThroughAnEchoingAdapter) {
  sim::BackgroundModule::Config config;
  config.loop.echo = true;
  std::string err;
  auto module = sim::BackgroundModule::start(std::move(config), err);
  ASSERT_TRUE(module) << err;
  clitest::TempDir home, devDir;
  home.write("qv64k.conf", "[Ports]\nCOM3=" + module->path() + "\n");
  platform::IniPortSettings ports({home.file("qv64k.conf")});
  modbus::SteadyLineClock clock;
  clitest::Harness harness;
  harness.ports = &ports;
  harness.clock = &clock;
  harness.devDir = devDir.path();

  Ran r = harness.run({"--port", "COM3", "--echo", "set", "offset", "0.4", "--ch", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = harness.run({"--port", "COM3", "--echo", "read", "config", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_TRUE(j.contains("channels")) << r.out;
  EXPECT_EQ(j["channels"][2]["ch"], 3);
  EXPECT_DOUBLE_EQ(j["channels"][2]["offset"].get<double>(), 0.4) << r.out;
  EXPECT_TRUE(module->waitForLog("RX 01 06 01 F6 00 04", std::chrono::seconds(5)));
  r = harness.run({"--port", "COM3", "--echo", "read", "temp"});
  EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
