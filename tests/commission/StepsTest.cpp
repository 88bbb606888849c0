// The commissioning and calibration steps on a register model behind the
// fake serial layer, on the manual clock: when a module at station 1 is
// taken for the new one and when not, and a module that keeps the offset
// but does not apply it fails the verification.
#include <gtest/gtest.h>

#include "commission/Calibration.h"
#include "commission/Commission.h"
#include "commission/Report.h"
#include "tests/module/FakeModule.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

using namespace commission;

namespace {

class Steps : public ::testing::Test {
 protected:
  void SetUp() override {
    layer.usable = {1};
    ASSERT_TRUE(master.open({.baud = 9600}).ok());
    master.setOptions({.timeoutMs = 50, .retries = 0});
    const uint16_t identity[] = {0x5156, 0x3634, 'K' << 8, 0x0100, 16};
    for (uint16_t i = 0; i < 5; ++i) mod.regs[i] = identity[i];
    const std::pair<uint16_t, uint16_t> comm[] = {{0x1E, 1}, {0x1F, 5}, {0x20, 301}, {0x21, 4660}, {0x22, 0}, {0x23, 0}};
    for (auto [a, v] : comm) mod.regs[a] = v;
    for (uint16_t ch = 0; ch < 16; ++ch) {
      mod.regs[0x28 + ch] = 200;  // 20.0 everywhere
      mod.regs[0xDC + ch] = 0;
      mod.regs[0x1F4 + ch] = 0;
      mod.regs[0x258 + ch] = 1;
      mod.regs[0x5F0 + ch] = 0;
      mod.regs[0x604 + ch] = 1000;
    }
    plan.name = "p";
    PlanModule m;
    m.label = "new";
    m.station = 5;
    m.config.comm.station = 5;
    m.config.channels[0].typeCode = 0x10;
    plan.modules.push_back(m);
  }
  int writes() const { return mod.count(0x06) + mod.count(0x10); }
  CommissionResult run(bool dryRun = false) {
    CommissionOptions o;
    o.samples = 2;
    o.intervalMs = 0;
    o.dryRun = dryRun;
    return commissionPlan(master, clock, plan, o);
  }

  testsupport::FakeSerialLayer layer;
  testsupport::ManualLineClock clock;
  modbus::RtuMaster master{layer, clock, 1};
  moduletest::FakeModule mod{layer};
  Plan plan;
};

TEST_F(Steps, TheOneModuleAtStationOneGetsItsStation) {
  const CommissionResult r = run();
  ASSERT_EQ(r.modules.size(), 1u);
  const ModuleResult& m = r.modules[0];
  EXPECT_TRUE(m.passed()) << (m.error ? modbus::describe(*m.error) : "");
  EXPECT_TRUE(m.readdressed);
  EXPECT_EQ(mod.regs[0x1E], 5);
  EXPECT_EQ(mod.regs[0xDC], 0x10);
  EXPECT_EQ(m.readings.size(), 2u);
}

TEST_F(Steps, StationOneIsNotTakenWhenThePlanHoldsItOrTheModuleIsAnother) {
  struct Case {
    const char* what;
    std::function<void(Plan&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another plan module is to be at 1",
       [](Plan& p) {
         PlanModule one = p.modules[0];
         one.label = "one";
         one.station = 1;
         one.config.comm.station = 1;
         p.modules.push_back(one);
       },
       "station 1 is a module of the plan"},
      {"the random identifier differs", [](Plan& p) { p.modules[0].checks.randomId = 4661; }, "random identifier 4660"},
      {"the model differs", [](Plan& p) { p.modules[0].checks.model = "QV64P"; }, "is a QV64K, the plan expects QV64P"},
  };
  const Plan base = plan;
  const auto regs = mod.regs;
  for (const Case& c : cases) {
    plan = base;
    mod.regs = regs;
    c.change(plan);
    mod.requests.clear();
    const CommissionResult r = run();
    const ModuleResult& m = r.modules[0];
    EXPECT_FALSE(m.passed()) << c.what;
    EXPECT_EQ(m.failedStep, Step::Find) << c.what;
    ASSERT_TRUE(m.error) << c.what;
    EXPECT_NE(m.error->message.find(c.message), std::string::npos) << c.what << ": " << m.error->message;
    EXPECT_EQ(mod.regs[0x1E], 1) << c.what;
    if (c.message.rfind("station 1", 0) != 0) {
      EXPECT_EQ(writes(), 0) << c.what;
    }
  }
}

TEST_F(Steps, AnotherModuleAtTheStationIsNotConfigured) {
  mod.regs[0x1E] = 5;  // at its station already, but not the plan's module
  plan.modules[0].checks.randomId = 4661;
  const CommissionResult r = run();
  const ModuleResult& m = r.modules[0];
  EXPECT_FALSE(m.passed());
  EXPECT_EQ(m.failedStep, Step::Identity);
  EXPECT_FALSE(m.error);
  ASSERT_EQ(m.checks.size(), 1u);
  EXPECT_EQ(m.checks[0].name, "random_id");
  EXPECT_EQ(m.checks[0].detail, "module 4660, plan 4661");
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(mod.regs[0xDC], 0);
}

TEST_F(Steps, DryRunWritesNothingAndSaysWhatItWould) {
  const CommissionResult r = run(true);
  EXPECT_EQ(writes(), 0);
  const ModuleResult& m = r.modules[0];
  ASSERT_EQ(m.changes.size(), 2u);
  EXPECT_EQ(m.changes[0].setting.field, "station");
  EXPECT_EQ(m.changes[1].setting.field, "type");
  EXPECT_EQ(m.changes[1].setting.want, "K");
  for (const SettingChange& c : m.changes) EXPECT_EQ(c.state, SettingChange::State::WouldWrite);
  EXPECT_EQ(mod.regs[0x1E], 1);
  // It passed nothing: the outcome says so wherever it is rendered.
  EXPECT_STREQ(outcomeName(m, true), "dry run");
  const auto j = outcomeJson(m, true);
  EXPECT_EQ(j["result"], "dry run");
  EXPECT_FALSE(j.contains("written"));
  EXPECT_EQ(j["settings"][1]["state"], "would write");
  EXPECT_EQ(writtenZh(m, true), "新模块，站号 1 将改为 5；将写入 1 项设置");
}

// A write the module refuses part-way: each setting's fate, as the data and
// every rendering of it give it (the settings that may still hold this
// run's value are never "written": []).
TEST_F(Steps, AWriteRefusedPartWaySaysWhatBecameOfEachSetting) {
  struct Case {
    const char* what;
    bool silentAfter;
    SettingChange::State first;
    const char* json;
    const char* zh;
  };
  const Case cases[] = {
      {"put back", false, SettingChange::State::PutBack, "put back", "写入未完成：已恢复原值 1 项"},
      {"lost after the refusal", true, SettingChange::State::NotPutBack, "could not be put back",
       "写入未完成：未能恢复（模块可能保留新值） 2 项"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mod.regs[0x1E] = 5;
    mod.regs[0xDC] = 0;
    mod.silent = false;
    mod.silentAfterRefusal = c.silentAfter;
    mod.refuse = {0x604};  // CH1's K: after CH1's type was written
    plan.modules[0].config.channels[0].k = 999;
    const CommissionResult r = run();
    const ModuleResult& m = r.modules[0];
    EXPECT_FALSE(m.passed());
    EXPECT_EQ(m.failedStep, Step::Configure);
    ASSERT_GE(m.changes.size(), 1u);
    EXPECT_EQ(m.changes[0].setting.field, "type");
    EXPECT_EQ(m.changes[0].state, c.first);
    const auto j = outcomeJson(m, false);
    EXPECT_EQ(j["result"], "failed");
    ASSERT_GE(j["settings"].size(), 1u);
    EXPECT_EQ(j["settings"][0]["state"], c.json);
    EXPECT_EQ(j["settings"][0]["ch"], 1);
    EXPECT_EQ(writtenZh(m, false), c.zh);
    ReportData d;
    d.modules = {m};
    const std::string html = reportHtml(d);
    EXPECT_NE(html.find("CH1 type：PT100 → K，" + std::string(changeStateZh(c.first))), std::string::npos);
    const auto rj = nlohmann::json::parse(reportJson(d));
    EXPECT_EQ(rj["modules"][0]["settings"], nlohmann::json::parse(j.dump())["settings"]);
  }
}

TEST_F(Steps, CalibrationVerifiesWhatTheModuleReportsAfterwards) {
  module::ModuleClient client(master, 1);
  CalibrationOptions o;
  o.channels = {0, 1};
  o.referenceTenths = 203;
  o.samples = 3;
  o.intervalMs = 0;
  o.settleMs = 0;
  // The module takes the offset but its readings stay: not verified.
  CalibrationRun r = calibrate(client, clock, o, "t");
  ASSERT_EQ(r.channels.size(), 2u);
  EXPECT_EQ(r.channels[0].result, "not verified");
  EXPECT_EQ(r.channels[0].offsetAfter, 3);
  EXPECT_EQ(mod.regs[0x1F4], 3);
  EXPECT_EQ(mod.regs[0x604], 1000);  // K untouched
  EXPECT_FALSE(r.allOk());

  // A spread above the tolerance is refused before anything is written.
  mod.regs[0x1F4] = 0;
  mod.regs[0x1F4 + 1] = 0;
  mod.requests.clear();
  int n = 0;
  layer.onWrite = [&, inner = layer.onWrite](int port, const std::vector<uint8_t>& req) {
    if (req[1] == 0x03 && req[3] == 0x28) mod.regs[0x28] = static_cast<uint16_t>(200 + 3 * (n++ % 2));
    inner(port, req);
  };
  r = calibrate(client, clock, o, "t");
  EXPECT_EQ(r.channels[0].result, "spread");
  EXPECT_EQ(r.channels[1].result, "not verified");  // CH2 steady: written, but its readings do not follow
  EXPECT_EQ(mod.regs[0x1F4], 0);
  EXPECT_EQ(mod.count(0x06), 1);
}

// The module refuses one channel's offset: that channel is the error, the
// ones after it were never tried, the ones before it are still verified.
TEST_F(Steps, ARefusedOffsetLeavesTheChannelsAfterItNotAttempted) {
  module::ModuleClient client(master, 1);
  CalibrationOptions o;
  o.channels = {0, 1, 2};
  o.referenceTenths = 203;
  o.samples = 2;
  o.intervalMs = 0;
  o.settleMs = 0;
  struct Case {
    uint16_t refused;
    std::vector<std::string> results;
  };
  const Case cases[] = {
      {0x1F4, {"error", "not attempted", "not attempted"}},
      {0x1F5, {"not verified", "error", "not attempted"}},  // CH1 written: its readings do not follow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    for (uint16_t ch = 0; ch < 3; ++ch) mod.regs[0x1F4 + ch] = 0;
    mod.refuse = {c.refused};
    mod.requests.clear();
    const CalibrationRun r = calibrate(client, clock, o, "t");
    ASSERT_EQ(r.channels.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.channels[i].result, c.results[i]) << "CH" << i + 1 << ": " << r.channels[i].message;
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->status, modbus::Status::Exception);
    const size_t at = c.refused - 0x1F4u;
    EXPECT_NE(r.channels[at].message.find("exception"), std::string::npos) << r.channels[at].message;
    EXPECT_EQ(r.channels[2].message, "not attempted: CH" + std::to_string(at + 1) + "'s offset was not taken");
    EXPECT_EQ(mod.count(0x06), static_cast<int>(at + 1)) << "nothing sent for the channels after it";
    EXPECT_FALSE(r.allOk());
  }
}

}  // namespace
