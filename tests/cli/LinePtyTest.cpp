// qv64k-cli's line rules over real ptys: scan learning its time-out from a
// module that waits before it replies, find with several ports at once and
// with a standard slave that never answers station 0, and a restart whose
// echo is lost. Real time: an answer that must come has seconds; only what
// must be absent is bounded short.
#include <gtest/gtest.h>

#include <memory>

#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"
#include "tests/e2e/LibmodbusSlave.h"

namespace {

using clitest::lines;
using clitest::Ran;

class LineOnPtys : public ::testing::Test {
 protected:
  // A virtual module (or bus) on a fresh pty.
  std::unique_ptr<sim::BackgroundModule> startModule(std::vector<sim::ModuleSettings> bus,
                                                     const sim::FaultPlan& faults = {}) {
    sim::BackgroundModule::Config config;
    config.bus = std::move(bus);
    config.loop.faults = faults;
    config.module.restartSilenceMs = 50;
    std::string err;
    auto m = sim::BackgroundModule::start(std::move(config), err);
    EXPECT_TRUE(m) << err;
    return m;
  }
  // [Ports] of this test: COMn=path for each entry; nothing else is numbered.
  void number(const std::vector<std::pair<int, std::string>>& entries) {
    std::string text = "[Ports]\n";
    for (const auto& [n, path] : entries) text += "COM" + std::to_string(n) + "=" + path + "\n";
    home.write("qv64k.conf", text);
    ports = std::make_unique<platform::IniPortSettings>(std::vector<std::string>{home.file("qv64k.conf")});
    harness.ports = ports.get();
    harness.clock = &clock;
    harness.devDir = devDir.path();
  }

  clitest::TempDir home, devDir;
  modbus::SteadyLineClock clock;
  std::unique_ptr<platform::IniPortSettings> ports;
  clitest::Harness harness;
};

TEST_F(LineOnPtys, ScanLearnsItsTimeOutFromAModuleThatWaitsBeforeItReplies) {
  sim::FaultPlan slow;
  slow.delay = *sim::When::parse("always");
  slow.delayMs = 20;
  auto module = startModule(sim::BackgroundModule::stations({1, 4, 6}), slow);
  ASSERT_TRUE(module);
  number({{5, module->path()}});
  const Ran r = harness.run({"scan", "--from", "1", "--to", "8", "--port", "COM5", "-v"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto found = lines(r.out);
  ASSERT_EQ(found.size(), 3u) << r.out;
  EXPECT_EQ(found[0].rfind("9600\t1\t", 0), 0u);
  EXPECT_EQ(found[1].rfind("9600\t4\t", 0), 0u);
  EXPECT_EQ(found[2].rfind("9600\t6\t", 0), 0u);
  // The module's 20 ms and a margin, not the default.
  EXPECT_NE(r.err.find("(learned)"), std::string::npos) << r.err;
}

TEST_F(LineOnPtys, FindTriesThePortsAtOnce) {
  sim::FaultPlan mute;
  mute.noAnswer = *sim::When::parse("always");
  auto silent = startModule({sim::ModuleSettings{}}, mute);
  auto module = startModule({sim::ModuleSettings{.comm = {.station = 6, .speedCode = 6}}});  // 19200
  ASSERT_TRUE(silent && module);
  number({{3, silent->path()}, {7, module->path()}});
  const Ran r = harness.run({"find"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "port: COM7\ndevice: " + module->path() + "\nbaud: 19200\nstation: 6\nmodel: QV64K\n");
  // The silent port heard the probes to station 0 and 1 at 9600 at least.
  EXPECT_GE(silent->requests(), 2u);
}

TEST_F(LineOnPtys, FindsAStandardSlaveThatNeverAnswersStationZero) {
  LibmodbusSlave slave(1);
  ASSERT_TRUE(slave.ok());
  number({{5, slave.slavePath()}});
  Ran r = harness.run({"find", "--port", "COM5"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("baud: 9600\nstation: 1\n"), std::string::npos) << r.out;

  // Nothing at station 0 or 1: the message points at the thorough search
  // (another parity or stop bits), then at a scan (another station).
  LibmodbusSlave other(9);
  ASSERT_TRUE(other.ok());
  number({{5, other.slavePath()}});
  r = harness.run({"find", "--port", "COM5"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("at another parity or stop bits: qv64k-cli --port COM5 find --thorough (a slave at another "
                       "station: qv64k-cli --port COM5 scan --bauds all)"),
            std::string::npos)
      << r.err;
}

TEST_F(LineOnPtys, ARestartWhoseEchoIsLostIsSentOnce) {
  sim::FaultPlan mute;
  mute.noAnswer = *sim::When::parse("always");
  for (const char* command : {"restart", "reset-comm"}) {
    SCOPED_TRACE(command);
    auto module = startModule({sim::ModuleSettings{}}, mute);
    ASSERT_TRUE(module);
    number({{5, module->path()}});
    const Ran r = harness.run({command, "--port", "COM5"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "station 1: sent, the module restarts without confirming\n");
    EXPECT_TRUE(module->waitForLog("fault: no answer", std::chrono::seconds(5)));
    EXPECT_EQ(module->requests(), 1u);
  }
}

}  // namespace
