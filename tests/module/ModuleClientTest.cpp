// The module client on a register model behind the fake serial layer: which
// frames it sends, and what it makes of the answers.
#include <gtest/gtest.h>

#include <functional>

#include "module/ModuleClient.h"
#include "tests/module/FakeModule.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

using modbus::Status;
using namespace module;

namespace {

// Drops the two CRC bytes, so the expected frames can be written without working out a checksum.
// The frame must hold at least two bytes, or the length wraps round.
std::string hexNoCrc(const std::vector<uint8_t>& frame) {
  return modbus::hex(std::span<const uint8_t>(frame.data(), frame.size() - 2));
}

// A client at station 1 talking through a real master to the fake module. The whole exchange runs
// within the calling thread: a write to the layer triggers the fake's answer, and its reply is fed
// back at once. Each test gets a fresh set of registers, so it may change or erase them freely.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    // The master below is built for port 1, so that port has to be usable before open().
    layer.usable = {1};
    ASSERT_TRUE(master.open({.baud = 9600}).ok());
    // The model name is packed two characters to a register, high byte first: 0x5156 is "QV",
    // 0x3634 is "64" and 'K' << 8 is "K" with a zero after it, together "QV64K".
    const uint16_t identity[] = {0x5156, 0x3634, 'K' << 8, 0x0100, 16};
    for (uint16_t i = 0; i < 5; ++i) mod.regs[i] = identity[i];
    // The fake answers exception 02 for a register that is not in the map, so whatever the client
    // may read or write has to be given a value here. Station 1 and speed code 5 (9600) agree with
    // the line opened above.
    mod.regs[0x1E] = 1;
    mod.regs[0x1F] = 5;
    mod.regs[0x20] = 301;
    mod.regs[0x21] = 0xBEEF;
    mod.regs[0x22] = 0;
    mod.regs[0x23] = 0;
    // 0x25 and 0x109 are the targets of restart() and resetComm(); they are mapped only so that
    // those writes are accepted.
    mod.regs[0x25] = 0;
    mod.regs[0x109] = 0;
    for (uint16_t ch = 0; ch < 16; ++ch) {
      // Each channel has its own temperature, 23.0 on CH1 up to 24.5 on CH16, so a reading taken
      // from the wrong channel shows.
      mod.regs[0x28 + ch] = static_cast<uint16_t>(230 + ch);
      mod.regs[0xDC + ch] = 0;
      mod.regs[0x1F4 + ch] = 0;
      mod.regs[0x258 + ch] = 1;
      mod.regs[0x5F0 + ch] = 3950;
      mod.regs[0x604 + ch] = 1000;
      mod.regs[0x668 + ch] = 1090;
    }
  }
  // The requests in the order sent, reads and writes alike, since the fake records a request
  // before it decides whether to answer.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : mod.requests) out.push_back(hexNoCrc(r));
    return out;
  }
  // Reads the module's configuration and then forgets the requests this took, so that sent() and
  // count() afterwards cover only what the test does next. A failed read marks the test as failed
  // and gives a default configuration.
  ModuleConfig current() {
    auto c = client.readConfig();
    EXPECT_TRUE(c.ok()) << modbus::describe(c.error());
    mod.requests.clear();
    return c.ok() ? *c : ModuleConfig{};
  }

  // The order of declaration matters: members are built from top to bottom and destroyed in
  // reverse, and master, mod and client each hold on to something declared above them.
  testsupport::FakeSerialLayer layer;
  testsupport::ManualLineClock clock;
  modbus::RtuMaster master{layer, clock, 1};
  moduletest::FakeModule mod{layer};
  ModuleClient client{master, 1};
};

TEST_F(Client, ReadsIdentityTemperaturesAndConfigInWholeFrames) {
  auto id = client.readIdentity();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->model, "QV64K");
  // The value that must be reported as a fault on CH5 and not as a temperature; its neighbours
  // must still read as usual.
  mod.regs[0x28 + 4] = 0xF800;
  auto t = client.readTemperatures();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)[0].text(), "23.0");
  EXPECT_TRUE((*t)[4].fault());
  EXPECT_EQ((*t)[15].tenths, 245);
  auto one = client.readTemperature(15);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->tenths, 245);
  EXPECT_EQ(client.readModuleTemperature()->text(), "30.1");
  EXPECT_EQ(*client.readRandomId(), 0xBEEF);
  EXPECT_EQ((*client.readResistances())[3], 1090);

  // Leaves only the frames of readConfig() for the comparison at the end.
  mod.requests.clear();
  // Offsets are signed 16-bit values: 0xFFFB is 65531, and 65531 - 65536 = -5, which is -0.5
  // degrees.
  mod.regs[0x1F4 + 2] = 0xFFFB;
  mod.regs[0x22] = 2;
  auto c = client.readConfig();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->channels[2].offsetTenths, -5);
  EXPECT_EQ(c->channels[0].b, 3950);
  EXPECT_EQ(c->comm, (CommConfig{.station = 1, .busSpeedCode = 5, .stopBitsCode = 2, .parityCode = 0}));
  // Six reads cover everything. The first takes 0x1E..0x23 in one go, which holds the four bus
  // settings with the module temperature and the random id between them; each of the other five
  // takes one value for all 16 channels.
  EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 1E 00 06", "01 03 00 DC 00 10", "01 03 01 F4 00 10",
                                              "01 03 02 58 00 10", "01 03 05 F0 00 10", "01 03 06 04 00 10"}));
}

TEST_F(Client, TypesAndEnablesInOneFrameEachOrOneRegister) {
  mod.regs[0xDC + 9] = 0x23;
  mod.regs[0x258 + 1] = 0;
  auto types = client.readSensorTypes();
  ASSERT_TRUE(types.ok());
  EXPECT_EQ((*types)[9], 0x23);
  auto on = client.readEnables();
  ASSERT_TRUE(on.ok());
  EXPECT_FALSE((*on)[1]);
  EXPECT_TRUE((*on)[0]);
  EXPECT_EQ(*client.readSensorType(9), 0x23);
  EXPECT_FALSE(*client.readEnabled(1));
  // Channels count from 0, so 16 is one past the last. It is refused without a frame, which is why
  // the list below has four reads for five calls on types and enables.
  EXPECT_EQ(client.readEnabled(16).status(), Status::BadInput);
  EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 DC 00 10", "01 03 02 58 00 10", "01 03 00 E5 00 01",
                                              "01 03 02 59 00 01"}));
}

// A failed read says what it asked for, by name and register numbers.
TEST_F(Client, AFailedReadNamesWhatWasRead) {
  struct Case {
    std::function<modbus::Error()> read;
    uint16_t erased;
    const char* line;
  };
  // The reads return results of different types; this reduces each to its plain error so that they
  // fit one table. A read that succeeds gives an empty error, which then fails the comparison of
  // the text.
  auto errorOf = [](auto r) { return r.ok() ? modbus::Error{} : r.error(); };
  // One missing register makes the fake refuse the whole block, so erasing only the last type,
  // 0xDC + 15 = 235, still has to name the range 220..235. A single channel is named as the user
  // counts it: index 2 is CH3, at register 0x28 + 2 = 42.
  const Case cases[] = {
      {[&] { return errorOf(client.readSensorTypes()); }, 0xDC + 15,
       "exception 02 (illegal data address) reading the sensor types, registers 220..235: station 1, function 3"},
      {[&] { return errorOf(client.readTemperature(2)); }, 0x28 + 2,
       "exception 02 (illegal data address) reading the temperature of CH3, register 42: station 1, function 3"},
      {[&] { return errorOf(client.readModuleTemperature()); }, 0x20,
       "exception 02 (illegal data address) reading the module temperature, register 32: station 1, function 3"},
      {[&] { return errorOf(client.readEnables()); }, 0x258,
       "exception 02 (illegal data address) reading the channel enables, registers 600..615: station 1, function 3"},
  };
  for (const Case& c : cases) {
    const uint16_t kept = mod.regs[c.erased];
    mod.regs.erase(c.erased);
    EXPECT_EQ(modbus::describe(c.read()), c.line);
    // Put back before the next row, or later block reads could fail for the wrong reason.
    mod.regs[c.erased] = kept;
  }
}

TEST_F(Client, BusSettingsAroundAMissingModuleTemperature) {
  // 0x20 lies in the middle of the block 0x1E..0x23, so the read of six registers gets exception
  // 02. The client then reads the two pairs on either side, 0x1E..0x1F and 0x22..0x23, and leaves
  // out what lies between.
  mod.regs.erase(0x20);  // QV19P
  mod.regs[0x23] = 1;
  auto comm = client.readComm();
  ASSERT_TRUE(comm.ok()) << modbus::describe(comm.error());
  EXPECT_EQ(comm->parityCode, 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 1E 00 06", "01 03 00 1E 00 02", "01 03 00 22 00 02"}));
  const auto t = client.readModuleTemperature();
  EXPECT_EQ(t.status(), Status::Exception);
  EXPECT_EQ(t.error().exceptionCode, 2);
}

TEST_F(Client, WritesOnlyWhatDiffersInTheCheaperFrames) {
  const ModuleConfig base = current();
  // Each row changes a copy of the base and lists the exact write frames expected. Neighbouring
  // channels share a 10 hex frame, channels that stand apart get a 06 each, and a channel whose
  // value is already right is never written just to bridge a gap.
  const struct {
    const char* name;
    std::function<void(ModuleConfig&)> change;
    std::vector<std::string> writes;
  } table[] = {
      {"nothing differs", [](ModuleConfig&) {}, {}},
      {"one offset: one 06", [](ModuleConfig& c) { c.channels[2].offsetTenths = -5; }, {"01 06 01 F6 FF FB"}},
      {"two channels side by side: one 10 hex of 2",
       [](ModuleConfig& c) { c.channels[3].k = 2000, c.channels[4].k = 2001; },
       {"01 10 06 07 00 02 04 07 D0 07 D1"}},
      {"CH3 and CH6 K: two 06, never the equal CH4 and CH5",
       [](ModuleConfig& c) { c.channels[2].k = 1500, c.channels[5].k = 1600; },
       {"01 06 06 06 05 DC", "01 06 06 09 06 40"}},
      {"CH2, CH3, CH4 and CH9 offset: one 10 hex of 3 and one 06",
       [](ModuleConfig& c) {
         // CH2..CH4 are neighbours and go out as three registers from 0x1F4 + 1 = 0x1F5. CH9
         // stands alone at 0x1F4 + 8 = 0x1FC, and its -1 is sent as FF FF.
         c.channels[1].offsetTenths = 1, c.channels[2].offsetTenths = 2, c.channels[3].offsetTenths = 3;
         c.channels[8].offsetTenths = -1;
       },
       {"01 10 01 F5 00 03 06 00 01 00 02 00 03", "01 06 01 FC FF FF"}},
      {"first and last channel: two 06",
       [](ModuleConfig& c) { c.channels[0].enabled = false, c.channels[15].enabled = false; },
       {"01 06 02 58 00 00", "01 06 02 67 00 00"}},
      {"all types: one 10 hex of 16",
       [](ModuleConfig& c) {
         // The byte count in this frame is 0x20, that is 16 registers of 2 bytes.
         for (auto& ch : c.channels) ch.typeCode = 0x10;
       },
       {"01 10 00 DC 00 10 20 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 "
        "10 00 10"}},
  };
  // The rows share one module, so each ends by writing the base back; a row that left something
  // behind would add frames to the next.
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    ModuleConfig want = base;
    row.change(want);
    mod.requests.clear();
    auto r = client.writeConfig(want, Scope::Channels);
    ASSERT_TRUE(r.ok()) << modbus::describe(r.error);
    // writeConfig() also reads, to find the differences and to check the result. Those 03 frames
    // are left out here, and r.frames must count the writes alone.
    std::vector<std::string> writes;
    for (const auto& s : sent())
      if (s.rfind("01 03", 0) != 0) writes.push_back(s);
    EXPECT_EQ(writes, row.writes);
    EXPECT_EQ(r.frames, static_cast<int>(row.writes.size()));
    // Checks the module itself and not only the frames, so a well-formed write to a wrong register
    // would fail here.
    EXPECT_EQ(current(), want);
    // Put the module back for the next row.
    ASSERT_TRUE(client.writeConfig(base, Scope::Channels).ok());
  }
}

TEST_F(Client, ReadBackThatDiffersIsReported) {
  ModuleConfig want = current();
  // The write is answered as if it had worked, so only the read-back can tell that the register
  // kept 0.
  want.channels[2].offsetTenths = -5;
  mod.sticky = {0x1F4 + 2};  // echoes the write, keeps 0
  auto r = client.writeConfig(want, Scope::Channels);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.status, Status::ReadBackDiffers);
  EXPECT_EQ(r.error.message, "station 1: CH3 offset: module 0.0, wanted -0.5");
}

TEST_F(Client, ABlockReadWrongAtFirstIsCaughtByTheWholeReadBack) {
  // The first read of the B block answers with what the file wants (a late
  // reply of another request would look the same), so nothing is written
  // there; only a read-back of every block sees it.
  ModuleConfig want = current();
  // A real difference in another block, so that the run has something to write although the B
  // block seems to match.
  want.channels[0].k = 2000;
  for (auto& ch : want.channels) ch.b = 0;
  int bReads = 0;
  mod.alterRead = [&](uint16_t start, std::vector<uint16_t>& v) {
    // The count goes up only for reads that start at 0x5F0, because && stops before it for the
    // others. The first such read shows zeros; the read-back shows the 3950 the module really
    // holds. The hook is set after current(), whose own read would otherwise use up the one false
    // answer.
    if (start == 0x5F0 && bReads++ == 0) std::fill(v.begin(), v.end(), 0);
  };
  auto r = client.writeConfig(want, Scope::Channels);
  EXPECT_EQ(r.error.status, Status::ReadBackDiffers);
  EXPECT_NE(r.error.message.find("CH1 b: module 3950, wanted 0"), std::string::npos) << r.error.message;
}

TEST_F(Client, ValuesTheModuleRefusesAreRefusedBeforeAnythingIsSent) {
  const ModuleConfig base = current();
  const struct {
    const char* name;
    std::function<void(ModuleConfig&)> change;
    const char* message;
  } table[] = {
      {"offset 15.0", [](ModuleConfig& c) { c.channels[3].offsetTenths = 150; },
       "CH4 offset 15.0: the module takes -12.8..12.7"},
      {"offset -12.9", [](ModuleConfig& c) { c.channels[0].offsetTenths = -129; },
       "CH1 offset -12.9: the module takes -12.8..12.7"},
      {"a type code the table lacks", [](ModuleConfig& c) { c.channels[1].typeCode = 0x63; },
       "CH2 type code 99: the module takes PT100 (0), PT1000 (1), K (16),"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    ModuleConfig want = base;
    // Without this an empty request log would prove little: the valid change to CH1 must be held
    // back too when another value is bad.
    want.channels[0].k = 1;  // something that could be written
    row.change(want);
    mod.requests.clear();
    const auto w = client.writeConfig(want, Scope::Channels);
    EXPECT_EQ(w.error.status, Status::BadInput);
    // rfind(text, 0) == 0 asks whether the message starts with the text; the list of types goes on
    // after the part given in the table.
    EXPECT_EQ(w.error.message.rfind(row.message, 0), 0u) << w.error.message;
    // diff() must refuse the same values, also before it reads anything.
    const auto d = client.diff(want, Scope::Channels);
    EXPECT_EQ(d.status(), Status::BadInput);
    EXPECT_TRUE(mod.requests.empty());
  }
}

TEST_F(Client, ARefusalPartWayPutsBackWhatWasWritten) {
  const ModuleConfig before = current();
  ModuleConfig want = before;
  // The changes are chosen for the order of the blocks: types go first, then offsets, then K. When
  // K is refused, two types and one offset have been written, which makes the three settings
  // expected below. The refused K is not among them.
  want.channels[0].typeCode = 0x10;
  want.channels[1].typeCode = 0x10;  // with CH1: one 10 hex
  want.channels[3].offsetTenths = 5;
  want.channels[2].k = 1;
  mod.refuse = {0x604 + 2};  // the K of CH3: exception 03
  auto r = client.writeConfig(want, Scope::Channels);
  EXPECT_EQ(r.error.status, Status::Exception);
  EXPECT_EQ(r.error.message.rfind("writing CH3 k 1: ", 0), 0u) << r.error.message;
  ASSERT_EQ(r.settings.size(), 3u);
  for (const auto& s : r.settings) EXPECT_EQ(s.state, SettingState::PutBack) << s.setting.field;
  EXPECT_EQ(r.count(SettingState::NotPutBack), 0u);
  EXPECT_EQ(current(), before);

  // Lost on the way: nothing can be put back, and the report says so.
  mod.silentAfterRefusal = true;
  // With no retries, each unanswered attempt to put something back ends after one short time-out.
  master.setOptions({.timeoutMs = 50, .retries = 0});
  auto lost = client.writeConfig(want, Scope::Channels);
  EXPECT_EQ(lost.error.status, Status::Exception);
  ASSERT_EQ(lost.settings.size(), 4u);  // the refused one may have been taken too
  for (const auto& s : lost.settings) EXPECT_EQ(s.state, SettingState::NotPutBack) << s.setting.field;
  EXPECT_EQ(mod.regs[0xDC], 0x10);  // what a rerun must finish
}

TEST_F(Client, ABusSettingRefusedPutsBackTheLineAndTheChannels) {
  const ModuleConfig before = current();
  ModuleConfig want = before;
  want.channels[5].b = 100;
  // Stop bits keep the value they have, so only parity, speed and station differ. Parity goes
  // first and is taken, the speed is refused and the station is never reached, which leaves b and
  // parity to put back.
  want.comm = {.station = 7, .busSpeedCode = 6, .stopBitsCode = 0, .parityCode = 2};
  mod.refuse = {0x1F};  // the speed, after parity went even
  auto r = client.writeConfig(want, Scope::ChannelsAndComm);
  EXPECT_EQ(r.error.status, Status::Exception);
  ASSERT_EQ(r.settings.size(), 2u);
  EXPECT_EQ(r.settings[0].setting.field, "b");
  EXPECT_EQ(r.settings[1].setting.field, "parity");
  for (const auto& s : r.settings) EXPECT_EQ(s.state, SettingState::PutBack) << s.setting.field;
  // The port had already followed to even parity. It has to return to none along with the module,
  // or the two could no longer talk.
  EXPECT_EQ(master.line(), (modbus::LineSettings{.baud = 9600}));
  EXPECT_EQ(current(), before);
}

TEST_F(Client, WhoElseAnswersAtAnAddress) {
  // The module sits at 5 while the client stays at 1, so answersAt() has to ask at the station it
  // is given and not at the client's own.
  mod.regs[0x1E] = 5;
  EXPECT_EQ(client.answersAt(5, {.baud = 9600}).value(), true);
  // Nobody is at station 6, so that question can end only by a time-out; silence then counts as a
  // plain "no", not as an error.
  master.setOptions({.timeoutMs = 50, .retries = 0});
  EXPECT_EQ(client.answersAt(6, {.baud = 9600}).value(), false);
  EXPECT_EQ(client.answersAt(5, {.baud = 19200}).value(), true);  // the fake has no line: it answers anyway
  EXPECT_EQ(master.line().baud, 9600);                           // and the port went back
}

TEST_F(Client, BusSettingsAreWrittenLastAndFollowed) {
  ModuleConfig want = current();
  want.channels[5].b = 100;
  want.comm = {.station = 7, .busSpeedCode = 6, .stopBitsCode = 2, .parityCode = 2};
  // Forgets the calls made when the port was opened, so the list of ioctls below holds only the
  // changes made by writeConfig().
  layer.clearCalls();
  auto r = client.writeConfig(want, Scope::ChannelsAndComm);
  ASSERT_TRUE(r.ok()) << modbus::describe(r.error);
  EXPECT_TRUE(r.commChanged);
  EXPECT_EQ(r.settings.size(), 5u);
  std::vector<std::string> writes;
  for (const auto& s : sent())
    if (s.substr(3, 2) != "03") writes.push_back(s);
  // The channel value goes first, at 0x5F0 + 5 = 0x5F5, while the line is still the old one. Then
  // come parity, stop bits, speed and last the station, each still addressed to station 1 but sent
  // with the line settings that the writes before it brought into force.
  EXPECT_EQ(writes, (std::vector<std::string>{"01 06 05 F5 00 64", "01 06 00 23 00 02", "01 06 00 22 00 02",
                                              "01 06 00 1F 00 06", "01 06 00 1E 00 07"}));
  // The port followed each change: even parity, then two stop bits, then 19200.
  std::vector<std::string> ioctls;
  for (const auto& c : layer.calls)
    if (c.rfind("sio_ioctl", 0) == 0) ioctls.push_back(c);
  // Three calls for four bus settings, as a new station changes nothing on the port. The middle
  // argument stays at 12 until the speed changes, and the last one goes from 27 to 31 with the
  // stop bits.
  EXPECT_EQ(ioctls, (std::vector<std::string>{"sio_ioctl(1,12,27)", "sio_ioctl(1,12,31)", "sio_ioctl(1,13,31)"}));
  EXPECT_EQ(client.station(), 7);
  // The whole configuration read back, bus settings first, at the new station.
  const auto all = sent();
  ASSERT_GE(all.size(), 6u);
  // The six frames at the end are the read-back. They start with 07, which shows that the client
  // had moved to the new station before it checked anything.
  EXPECT_EQ(std::vector<std::string>(all.end() - 6, all.end()),
            (std::vector<std::string>{"07 03 00 1E 00 06", "07 03 00 DC 00 10", "07 03 01 F4 00 10",
                                      "07 03 02 58 00 10", "07 03 05 F0 00 10", "07 03 06 04 00 10"}));
  EXPECT_EQ(master.line(), (modbus::LineSettings{.baud = 19200, .parity = modbus::Parity::Even, .stopBits = 2}));

  // Without the comm scope a clone keeps its own bus settings.
  ModuleConfig clone = want;
  // Every bus setting but the station code of the fake's own kind differs in some way from what
  // the module now holds, while the channels are equal, so a single write would mean that the
  // scope was ignored.
  clone.comm = {.station = 9, .busSpeedCode = 5, .stopBitsCode = 0, .parityCode = 0};
  mod.requests.clear();
  ASSERT_TRUE(client.writeConfig(clone, Scope::Channels).ok());
  EXPECT_EQ(mod.count(0x06) + mod.count(0x10), 0);
}

TEST_F(Client, SettingsThePortCannotFollowAreRefusedBeforeWriting) {
  // Each entry gives one setting that the port or the module cannot use, in a scope that requires
  // the port to follow. Code 9 is 56000, which the next test shows can be written as long as the
  // port need not follow.
  for (const CommConfig comm : {CommConfig{.busSpeedCode = 8}, CommConfig{.busSpeedCode = 9},
                                CommConfig{.busSpeedCode = 0}, CommConfig{.stopBitsCode = 1},
                                CommConfig{.parityCode = 3}, CommConfig{.station = 0}}) {
    // Also clears the request log, so the count of writes below starts from zero for each entry.
    ModuleConfig want = current();
    // A valid change that would be written first if the bus settings were checked only when their
    // turn came.
    want.channels[0].k = 1;
    want.comm = comm;
    auto r = client.writeConfig(want, Scope::ChannelsAndComm);
    EXPECT_EQ(r.error.status, Status::BadInput) << comm.busSpeedCode << " " << comm.stopBitsCode;
    EXPECT_EQ(mod.count(0x06) + mod.count(0x10), 0);
  }
}

TEST_F(Client, SingleSettingsWithTheirRanges) {
  using Call = std::function<modbus::Result<void>()>;
  // Each row makes one call and gives the single frame it must send. Negative offsets go out in
  // two's complement: -15 is FF F1 and -128 is FF 80. CH13's offset is register 0x1F4 + 12 =
  // 0x200, which catches an address built from the low byte alone. For K, 70000 cut to 16 bits
  // would be 4464 and -1 would be 65535, both values the module takes, so they have to be refused
  // before they are narrowed.
  const struct {
    const char* name;
    Call call;
    const char* frame;  // nullptr: refused, nothing sent
  } table[] = {
      {"type of CH1", [&] { return client.setSensorType(0, 0x10); }, "01 06 00 DC 00 10"},
      {"type of all", [&] { return client.setSensorType(kAllChannels, 0x1F); },
       "01 10 00 DC 00 10 20 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 "
       "1F 00 1F"},
      {"type code past a byte", [&] { return client.setSensorType(0, 0x100); }, nullptr},
      {"type code the table lacks", [&] { return client.setSensorType(0, 0x63); }, nullptr},
      {"enable all", [&] { return client.setEnabled(kAllChannels, true); },
       "01 10 02 58 00 10 20 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 "
       "01 00 01"},
      {"disable CH16", [&] { return client.setEnabled(15, false); }, "01 06 02 67 00 00"},
      {"channel 17", [&] { return client.setEnabled(16, false); }, nullptr},
      {"offset -1.5 on CH1", [&] { return client.setOffsetTenths(0, -15); }, "01 06 01 F4 FF F1"},
      {"offset on CH13 carries into the high byte", [&] { return client.setOffsetTenths(12, 1); }, "01 06 02 00 00 01"},
      {"offset of all channels", [&] { return client.setOffsetTenths(kAllChannels, 1); }, nullptr},
      {"offset past 16 bits", [&] { return client.setOffsetTenths(0, 32768); }, nullptr},
      {"offset 12.7, the module's top", [&] { return client.setOffsetTenths(0, 127); }, "01 06 01 F4 00 7F"},
      {"offset -12.8, the module's bottom", [&] { return client.setOffsetTenths(0, -128); }, "01 06 01 F4 FF 80"},
      {"offset 12.8", [&] { return client.setOffsetTenths(0, 128); }, nullptr},
      {"offset 15.0", [&] { return client.setOffsetTenths(3, 150); }, nullptr},
      {"K 65535", [&] { return client.setK(0, 65535); }, "01 06 06 04 FF FF"},
      {"K -1: the module reads K unsigned", [&] { return client.setK(1, -1); }, nullptr},
      {"K 0", [&] { return client.setK(1, 0); }, "01 06 06 05 00 00"},
      {"K 70000 is not cut to 16 bits", [&] { return client.setK(0, 70000); }, nullptr},
      {"K of all", [&] { return client.setK(kAllChannels, 1000); },
       "01 10 06 04 00 10 20 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 "
       "E8 03 E8"},
      {"B 32768", [&] { return client.setB(0, 32768); }, "01 06 05 F0 80 00"},
      {"B -1", [&] { return client.setB(0, -1); }, nullptr},
      {"station 247", [&] { return client.setModuleStation(247, false); }, "01 06 00 1E 00 F7"},
      {"station 248", [&] { return client.setModuleStation(248, false); }, nullptr},
      {"station 0", [&] { return client.setModuleStation(0, false); }, nullptr},
      {"speed 9600", [&] { return client.setBusSpeed(9600, false); }, "01 06 00 1F 00 05"},
      {"speed 56000 without following", [&] { return client.setBusSpeed(56000, false); }, "01 06 00 1F 00 09"},
      {"speed 56000 followed", [&] { return client.setBusSpeed(56000, true); }, nullptr},
      {"speed 43000", [&] { return client.setBusSpeed(43000, false); }, nullptr},
      {"speed 7200", [&] { return client.setBusSpeed(7200, false); }, nullptr},
      {"1.5 stop bits", [&] { return client.setStopBits(1, false); }, "01 06 00 22 00 01"},
      {"1.5 stop bits followed", [&] { return client.setStopBits(1, true); }, nullptr},
      {"parity odd", [&] { return client.setParity(1, false); }, "01 06 00 23 00 01"},
      {"parity 3", [&] { return client.setParity(3, false); }, nullptr},
      {"restart", [&] { return client.restart(); }, "01 06 00 25 A5 5A"},
      {"reset of the bus settings", [&] { return client.resetComm(); }, "01 06 01 09 5A A5"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    mod.requests.clear();
    // The fake answers at the station held in this register, while the client stays at 1 when it
    // is told not to follow. After the row that writes 247, the next request would otherwise get
    // no answer.
    mod.regs[0x1E] = 1;  // a station write must not move the fake away
    const auto r = row.call();
    if (row.frame) {
      EXPECT_TRUE(r.ok()) << modbus::describe(r.error());
      // The whole log is compared, so a single setting is one write without a read before or after
      // it.
      EXPECT_EQ(sent(), std::vector<std::string>{row.frame});
    } else {
      EXPECT_EQ(r.status(), Status::BadInput);
      EXPECT_TRUE(mod.requests.empty());
    }
  }
  EXPECT_EQ(client.readTemperature(16).status(), Status::BadInput);
}

TEST_F(Client, FollowingASingleSetting) {
  // With true the client also changes its own side after the module has replied: the port's speed
  // here, and the station it addresses below.
  ASSERT_TRUE(client.setBusSpeed(115200, true).ok());
  EXPECT_EQ(master.line().baud, 115200);
  ASSERT_TRUE(client.setModuleStation(12, true).ok());
  EXPECT_EQ(client.station(), 12);
  // The fake answers only at its new station, so success shows that client and module moved
  // together; the frame begins with 0C, which is 12.
  EXPECT_TRUE(client.readIdentity().ok());  // answered at 12
  EXPECT_EQ(sent().back(), "0C 03 00 00 00 05");
}

}  // namespace
