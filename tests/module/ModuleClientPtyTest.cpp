// The module client, the master and the POSIX serial layer against the
// virtual module on a real pty. Real time: every wait is bounded by the
// master's time-out, and replies end by their length, not by a timer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "modbus/RtuMaster.h"
#include "module/ModuleClient.h"
#include "platform/PosixSerialLayer.h"
#include "sim/BackgroundModule.h"
#include "tests/support/TempDir.h"

using modbus::Status;
using namespace module;

namespace {

// COM1 is the module's pty; nothing else is numbered (the device folder is empty).
class OnePort final : public platform::PortSettings {
 public:
  std::string path;
  std::string entry(int port) override { return port == 1 ? path : std::string(); }
};

ModuleConfig asConfig(const sim::ModuleSettings& s) {
  ModuleConfig c;
  c.comm = {s.comm.station, s.comm.speedCode, s.comm.stopCode, s.comm.parityCode};
  for (size_t i = 0; i < kChannels; ++i) {
    const auto& ch = s.channels[i];
    c.channels[i] = {ch.sensorType, ch.enable != 0, ch.offset, ch.k, ch.b};
  }
  return c;
}

class AgainstVirtualModule : public ::testing::Test {
 protected:
  void start(sim::ModuleSettings settings = {}, sim::Model model = sim::Model::QV64K) {
    sim::BackgroundModule::Config config;
    config.settings = settings;
    config.module.model = model;
    config.module.seed = 5;
    config.module.restartSilenceMs = 50;
    config.loop.seed = 5;
    std::string err;
    module = sim::BackgroundModule::start(config, err);
    ASSERT_TRUE(module) << err;
    ports.path = module->path();
    layer = std::make_unique<platform::PosixSerialLayer>(ports, devDir.path());
    master = std::make_unique<modbus::RtuMaster>(*layer, clock, 1);
    // Generous for a loaded machine: a reply ends by its length long before.
    master->setOptions({.timeoutMs = 2000});
    const int baud = *busSpeedOf(settings.comm.speedCode);
    auto opened = master->open({.baud = baud, .stopBits = settings.comm.stopCode == 2 ? 2 : 1});
    ASSERT_TRUE(opened.ok()) << modbus::describe(opened.error());
    client = std::make_unique<ModuleClient>(*master, static_cast<uint8_t>(settings.comm.station));
  }

  testsupport::TempDir devDir;
  OnePort ports;
  modbus::SteadyLineClock clock;
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<platform::PosixSerialLayer> layer;
  std::unique_ptr<modbus::RtuMaster> master;
  std::unique_ptr<ModuleClient> client;
};

sim::ModuleSettings benchSettings() {
  sim::ModuleSettings s;
  s.comm.station = 4;
  s.channels[1].sensorType = sim::SensorType::K;
  s.channels[1].offset = -5;
  s.channels[2].enable = 0;
  s.channels[15].k = 2000;
  s.channels[15].b = 3380;
  return s;
}

TEST_F(AgainstVirtualModule, ReadsIdentityTemperaturesAndConfig) {
  start(benchSettings());
  auto id = client->readIdentity();
  ASSERT_TRUE(id.ok()) << modbus::describe(id.error());
  EXPECT_EQ(id->model, "QV64K");
  EXPECT_EQ(id->channels, 16);

  auto t = client->readTemperatures();
  ASSERT_TRUE(t.ok()) << modbus::describe(t.error());
  EXPECT_GT((*t)[0].tenths, 150);  // PT100 on a bench: room temperature
  EXPECT_LT((*t)[0].tenths, 350);
  EXPECT_GT((*t)[1].tenths, 1000);  // a type K in the oven
  EXPECT_EQ((*t)[2].tenths, 0);     // disabled

  auto c = client->readConfig();
  ASSERT_TRUE(c.ok()) << modbus::describe(c.error());
  EXPECT_EQ(*c, asConfig(benchSettings()));
  EXPECT_EQ(master->stats().requests, 8u);  // identity, temperatures, 6 of the configuration
  EXPECT_EQ(master->stats().replies, 8u);
  EXPECT_EQ(master->stats().retries, 0u);
}

TEST_F(AgainstVirtualModule, WritesWhatDiffersThenReadsBack) {
  start();
  ModuleConfig want = asConfig(sim::ModuleSettings{});
  for (auto& ch : want.channels) ch.typeCode = 0x1F;  // all NTC: one 10 hex frame
  want.channels[4].offsetTenths = 12;                 // one 06 frame
  want.channels[7].enabled = false;
  auto r = client->writeConfig(want, Scope::Channels);
  ASSERT_TRUE(r.ok()) << modbus::describe(r.error);
  EXPECT_EQ(r.settings.size(), 18u);
  EXPECT_EQ(r.frames, 3);

  // A second client, as another run of the tool would be, sees the same.
  ModuleClient other(*master, 1);
  auto back = other.readConfig();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, want);
  auto again = client->writeConfig(want, Scope::Channels);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.frames, 0);
}

TEST_F(AgainstVirtualModule, BusSettingsChangeAfterTheReplyAndThePortFollows) {
  start();
  ModuleConfig want = asConfig(sim::ModuleSettings{});
  want.channels[0].k = 999;
  want.comm = {.station = 9, .busSpeedCode = 6, .stopBitsCode = 2, .parityCode = 0};
  auto r = client->writeConfig(want, Scope::ChannelsAndComm);
  ASSERT_TRUE(r.ok()) << modbus::describe(r.error);
  EXPECT_TRUE(r.commChanged);
  EXPECT_EQ(client->station(), 9);
  EXPECT_EQ(master->line().baud, 19200);
  EXPECT_EQ(master->line().stopBits, 2);
  auto back = client->readConfig();
  ASSERT_TRUE(back.ok()) << modbus::describe(back.error());
  EXPECT_EQ(*back, want);

  // At the old speed the module no longer answers.
  ASSERT_TRUE(master->setLine({.baud = 9600}).ok());
  master->setOptions({.timeoutMs = 150, .retries = 0});
  EXPECT_EQ(client->readIdentity().status(), Status::NoAnswer);
}

TEST_F(AgainstVirtualModule, ExceptionRepliesCarryTheirCode) {
  start();
  // Beyond the module's own range of -12.8..12.7 (the client refuses it
  // before sending; the master does not).
  auto r = master->writeRegister(1, RegisterMap::kOffsetBase, 200);
  ASSERT_EQ(r.status(), Status::Exception);
  EXPECT_EQ(r.error().exceptionCode, 3);
  EXPECT_EQ(modbus::describe(r.error()).rfind("exception 03 (illegal data value)", 0), 0u) << modbus::describe(r.error());
  EXPECT_EQ(master->last().attempts, 1);  // never retried
  EXPECT_EQ(master->stats().exceptions, 1u);
  // The restart register refuses anything but the restart value.
  EXPECT_EQ(master->writeRegister(1, RegisterMap::kRestart, 1).status(), Status::Exception);
}

TEST_F(AgainstVirtualModule, ModelWithoutModuleTemperature) {
  start({}, sim::Model::QV19P);
  auto id = client->readIdentity();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->model, "QV19P");
  EXPECT_EQ(client->readModuleTemperature().error().exceptionCode, 2);
  auto c = client->readConfig();
  ASSERT_TRUE(c.ok()) << modbus::describe(c.error());
  EXPECT_EQ(c->comm.station, 1);
}

TEST_F(AgainstVirtualModule, NoAnswerFromAStationThatIsNotThere) {
  start();
  master->setOptions({.timeoutMs = 100, .retries = 2});
  ModuleClient absent(*master, 9);
  auto r = absent.readTemperatures();
  EXPECT_EQ(r.status(), Status::NoAnswer);
  EXPECT_EQ(master->last().attempts, 3);
  EXPECT_EQ(master->stats().timeouts, 3u);
}

TEST_F(AgainstVirtualModule, RestartThenResetOfTheBusSettings) {
  sim::ModuleSettings s;
  s.comm = {.station = 3, .speedCode = 6, .stopCode = 0, .parityCode = 0};
  start(s);
  ASSERT_TRUE(client->restart().ok());
  // Deaf while it restarts (50 ms); the first answer comes soon after. Each
  // attempt waits long enough for a loaded machine, so the reset below still
  // comes well within 2 s of the restart.
  master->setOptions({.timeoutMs = 500, .retries = 0});
  bool back = false;
  for (int i = 0; i < 10 && !back; ++i) back = client->readRandomId().ok();
  ASSERT_TRUE(back);
  master->setOptions({.timeoutMs = 2000});
  auto r = client->resetComm();  // within 2 s of the restart
  ASSERT_TRUE(r.ok()) << modbus::describe(r.error());
  ASSERT_TRUE(master->setLine({.baud = 9600}).ok());
  client->setStation(1);
  auto comm = client->readComm();
  ASSERT_TRUE(comm.ok()) << modbus::describe(comm.error());
  EXPECT_EQ(*comm, (CommConfig{.station = 1, .busSpeedCode = 5, .stopBitsCode = 0, .parityCode = 0}));
}

}  // namespace
