/*
 * Drives a simulated Modbus module with raw request frames and checks its replies, registers,
 * settings and simulated readings. A request goes to handle(), whose outcome holds the reply or
 * says the frame is ignored, and commit() then applies what has to wait until the reply is out.
 * Time is an argument in milliseconds, so reset windows, restarts, ramps and outages are tested by
 * picking numbers, without sleeping. Tests that talk to a module build their own Rig; within one
 * test, later steps rely on the writes before them.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "codec/RegisterMap.h"
#include "sim/VirtualModule.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;
using sim::Outcome;
using sim::VirtualModule;
namespace RM = RegisterMap;

namespace {

constexpr int64_t kStart = 1'000'000;  // ms; any origin works

// Takes the options before the settings, the reverse of the module's own constructor. The module
// powers up at kStart, and `last` keeps the latest outcome so that a test can look at its note
// after ask().
struct Rig {
  explicit Rig(VirtualModule::Options o = {}, sim::ModuleSettings s = {}) : module(s, o, kStart) {}
  // Handles a request (CRC appended) and commits it, as the loop does once
  // the reply is out. Returns the reply without its CRC, "" when ignored.
  std::string ask(std::string_view body, int64_t atMs = kStart + 10) {
    const auto frame = Frame(body);
    last = module.handle(frame, atMs);
    // Committed before the early return, so an ignored outcome goes through commit() as well. The
    // default time is 10 ms after power-up, which is inside the two-second reset window.
    module.commit(last, atMs);
    if (last.kind == Outcome::Kind::Ignored) return "";
    EXPECT_TRUE(Module1::CheckCRC(last.reply, static_cast<int>(last.reply.size())));
    return Body(last.reply);
  }
  // Reads straight from the module, with no frame and no commit, so a test can look at a register
  // between handle() and commit(). An address without a value fails the test and counts as 0,
  // which lets the remaining checks run.
  uint16_t reg(uint16_t a, int64_t atMs = kStart + 10) {
    auto v = module.read(a, atMs);
    EXPECT_TRUE(v) << a;
    return v.value_or(0);
  }
  VirtualModule module;
  Outcome last;
};

// Request and reply bodies (no CRC) on a factory-new module; "" means no reply.
struct Exchange {
  // Becomes part of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  const char* request;
  const char* reply;
};

class Exchanges : public ::testing::TestWithParam<Exchange> {};

TEST_P(Exchanges, ReplyAsExpected) {
  // A new module for each exchange: a write in one case is not seen by the next.
  Rig rig;
  EXPECT_EQ(rig.ask(GetParam().request), GetParam().reply) << GetParam().request;
}

// A request is station, function, first register, then a count or a value: "01 03 00 1E 00 02"
// reads two registers from 1E, and the reply gives the byte count 04 before the data. A refusal
// sets the top bit of the function (03 becomes 83) and adds a code: 01 for the function, 02 for
// the address, 03 for the value or count. RangeOverAGap reads 1E to 25 and is refused as a whole
// because 24 is unmapped.
INSTANTIATE_TEST_SUITE_P(
    Module, Exchanges,
    ::testing::Values(
        // The probe of the auto-find scan, to station 0: answered.
        Exchange{"ProbeIdentifiesTheModel", "00 03 00 00 00 05", "00 03 0A 51 56 36 34 4B 00 01 00 00 10"},
        Exchange{"StationAddress", "01 03 00 1E 00 01", "01 03 02 00 01"},
        Exchange{"CommRegisters", "01 03 00 1E 00 02", "01 03 04 00 01 00 05"},
        Exchange{"StopAndParity", "01 03 00 22 00 02", "01 03 04 00 00 00 00"},
        Exchange{"FactoryChannelSettings", "01 03 02 58 00 01", "01 03 02 00 01"},
        Exchange{"FactoryKValue", "01 03 06 13 00 01", "01 03 02 03 E8"},
        Exchange{"FactoryBValue", "01 03 05 F0 00 01", "01 03 02 0F 6E"},
        Exchange{"OffsetOfCh13", "01 03 02 00 00 01", "01 03 02 00 00"},
        Exchange{"OtherStationIgnored", "02 03 00 1E 00 01", ""},
        Exchange{"UnmappedRegister", "01 03 00 24 00 01", "01 83 02"},
        Exchange{"RangeOverAGap", "01 03 00 1E 00 08", "01 83 02"},
        Exchange{"PastTheLastChannel", "01 03 00 37 00 02", "01 83 02"},
        Exchange{"QuantityZero", "01 03 00 1E 00 00", "01 83 03"},
        Exchange{"Quantity126", "01 03 00 1E 00 7E", "01 83 03"},
        Exchange{"ReadInputRegistersUnknown", "01 04 00 28 00 01", "01 84 01"},
        Exchange{"UnknownFunction", "01 2B 0E 01 00", "01 AB 01"},
        Exchange{"WriteSensorType", "01 06 00 DC 00 10", "01 06 00 DC 00 10"},
        Exchange{"UnknownSensorType", "01 06 00 DC 00 02", "01 86 03"},
        Exchange{"EnableTwo", "01 06 02 58 00 02", "01 86 03"},
        Exchange{"OffsetMax", "01 06 01 F4 00 7F", "01 06 01 F4 00 7F"},
        Exchange{"OffsetMin", "01 06 02 03 FF 80", "01 06 02 03 FF 80"},
        Exchange{"OffsetTooHigh", "01 06 01 F4 00 80", "01 86 03"},
        Exchange{"OffsetTooLow", "01 06 01 F4 FF 7F", "01 86 03"},
        Exchange{"KTakesAnyValue", "01 06 06 04 FF FF", "01 06 06 04 FF FF"},
        Exchange{"BusSpeedUnsupportedCode", "01 06 00 1F 00 01", "01 86 03"},
        Exchange{"BusSpeedCode12", "01 06 00 1F 00 0C", "01 86 03"},
        Exchange{"StopBitsCode3", "01 06 00 22 00 03", "01 86 03"},
        Exchange{"ParityCode3", "01 06 00 23 00 03", "01 86 03"},
        Exchange{"StationZeroRefused", "01 06 00 1E 00 00", "01 86 03"},
        Exchange{"Station248Refused", "01 06 00 1E 00 F8", "01 86 03"},
        Exchange{"TemperatureIsReadOnly", "01 06 00 28 00 01", "01 86 02"},
        Exchange{"IdentityIsReadOnly", "01 06 00 00 00 01", "01 86 02"},
        Exchange{"RandomIdIsReadOnly", "01 06 00 21 00 01", "01 86 02"},
        Exchange{"WriteUnmapped", "01 06 00 24 00 01", "01 86 02"},
        Exchange{"RestartWrongValue", "01 06 00 25 00 01", "01 86 03"},
        Exchange{"ResetWrongValue", "01 06 01 09 00 01", "01 86 03"},
        Exchange{"WriteAllByteCountMismatch", "01 10 00 DC 00 02 02 00 10", "01 90 03"},
        Exchange{"WriteAllQuantity124", "01 10 00 DC 00 7C F8", "01 90 03"},
        Exchange{"WriteAllOverReadOnly", "01 10 00 1F 00 02 04 00 05 00 01", "01 90 02"},
        Exchange{"BroadcastWrite", "00 06 06 04 00 02", "00 06 06 04 00 02"},
        Exchange{"MalformedReadIgnored", "01 03 00 1E 00 01 00", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualModule, WritesLandInTheirRegisters) {
  Rig rig;
  // The request spells the address in hex and the table gives base plus channel index, so the two
  // check each other: 00 DC + 15 is 00 EB, the sensor type of CH16.
  struct W { const char* req; uint16_t reg; uint16_t value; } table[] = {
      {"01 06 00 EB 00 1F", RM::kSensorTypeBase + 15, 0x1F},
      {"01 06 02 00 FF F1", RM::kOffsetBase + 12, 0xFFF1},
      {"01 06 02 67 00 00", RM::kEnableBase + 15, 0},
      {"01 06 05 F0 FF FF", RM::kBValueBase, 0xFFFF},
      {"01 06 06 04 11 70", RM::kKValueBase, 0x1170},
  };
  for (const W& w : table) {
    EXPECT_EQ(rig.ask(w.req), std::string(w.req)) << w.req;  // the echo
    EXPECT_EQ(rig.reg(w.reg), w.value) << w.req;
  }
}

TEST(VirtualModule, WriteAllChannelsIsAllOrNothing) {
  Rig rig;
  // Quantity 00 10 is 16 registers and the byte count 20 is 32, two bytes for each. The reply
  // repeats the first register and the quantity, not the data.
  std::string all = "01 10 00 DC 00 10 20";
  for (int i = 0; i < 16; ++i) all += " 00 1F";
  EXPECT_EQ(rig.ask(all), "01 10 00 DC 00 10");
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(rig.reg(RM::kSensorTypeBase + ch), 0x1F) << ch;

  std::string bad = "01 10 00 DC 00 10 20";
  // Nine good values come before the bad one at index 9. A module that stored values while
  // checking them would leave 0x10 in the first nine channels, which the loop below would find.
  for (int i = 0; i < 16; ++i) bad += i == 9 ? " 00 02" : " 00 10";
  EXPECT_EQ(rig.ask(bad), "01 90 03");
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(rig.reg(RM::kSensorTypeBase + ch), 0x1F) << ch;
}

TEST(VirtualModule, LineSettingsChangeOnlyAfterTheReply) {
  Rig rig;
  const auto frame = Frame("01 10 00 1E 00 02 04 00 07 00 06");
  // Calls handle() without ask(), because ask() commits at once and would hide the state between
  // the reply and the change.
  Outcome o = rig.module.handle(frame, kStart + 10);
  ASSERT_EQ(o.kind, Outcome::Kind::Reply);
  EXPECT_EQ(Body(o.reply), "01 10 00 1E 00 02");  // from the old station
  EXPECT_EQ(rig.module.settings().comm.station, 1);
  EXPECT_EQ(rig.reg(RM::kBusSpeed), 5);
  rig.module.commit(o, kStart + 20);
  // Station 7 and speed code 6 came from the request; stop bits and parity keep their factory 0.
  EXPECT_EQ(rig.module.settings().comm, (sim::CommSettings{7, 6, 0, 0}));
  // Station 1 is now a stranger and gets no reply, while station 0 still reaches the module and
  // comes back as 00 in the reply.
  EXPECT_EQ(rig.ask("01 03 00 1E 00 01"), "");
  EXPECT_EQ(rig.ask("07 03 00 1E 00 01"), "07 03 02 00 07");
  EXPECT_EQ(rig.ask("00 03 00 1F 00 01"), "00 03 02 00 06");
}

TEST(VirtualModule, ResetOnlyWithinTwoSecondsOfPowerUp) {
  sim::ModuleSettings s;
  // Differs from the factory settings in all four fields, so a reset that leaves one of them alone
  // is noticed.
  s.comm = {9, 10, 2, 2};
  // The window is open at its end: 1999 ms after power-up is accepted, 2000 ms is refused.
  const struct { int64_t afterMs; bool accepted; } table[] = {{0, true}, {1999, true}, {2000, false}, {60000, false}};
  for (const auto& row : table) {
    // Each row needs its own module, since an accepted reset moves it away from station 9 and the
    // next request would be ignored.
    Rig rig({}, s);
    const std::string reply = rig.ask("09 06 01 09 5A A5", kStart + row.afterMs);
    if (row.accepted) {
      EXPECT_EQ(reply, "09 06 01 09 5A A5") << row.afterMs;
      EXPECT_EQ(rig.module.settings().comm, sim::kFactoryComm) << row.afterMs;
    } else {
      EXPECT_EQ(reply, "09 86 03") << row.afterMs;
      EXPECT_EQ(rig.module.settings().comm, s.comm) << row.afterMs;
    }
  }
}

TEST(VirtualModule, RestartIsDeafThenANewPowerUp) {
  VirtualModule::Options o;
  o.seed = 42;
  o.restartSilenceMs = 300;
  sim::ModuleSettings s;
  s.comm.station = 3;
  Rig rig(o, s);
  // The same generator with the same seed foretells the random ids: the low 16 bits of the first
  // draw at power-up, of the second at the restart. If the module drew a number for anything else
  // in between, `second` would no longer match.
  std::mt19937 draws(42);
  EXPECT_EQ(rig.module.randomId(), static_cast<uint16_t>(draws() & 0xFFFF));
  const uint16_t second = static_cast<uint16_t>(draws() & 0xFFFF);

  // Ten seconds after power-up the first reset window is long over, so the reset accepted at the
  // end can only come from the restart.
  const int64_t t = kStart + 10'000;
  EXPECT_EQ(rig.ask("03 06 00 25 A5 5A", t), "03 06 00 25 A5 5A");
  EXPECT_EQ(rig.module.randomId(), second);
  // Power-up counts from the end of the silence, not from the restart command. The module is
  // therefore still deaf at t + 299 and answers at t + 300.
  EXPECT_EQ(rig.module.powerUpMs(), t + 300);
  EXPECT_EQ(rig.ask("03 03 00 21 00 01", t + 299), "");
  EXPECT_EQ(rig.last.note, "ignored: restarting");
  char id[8];
  std::snprintf(id, sizeof id, "%02X %02X", second >> 8, second & 0xFF);
  EXPECT_EQ(rig.ask("03 03 00 21 00 01", t + 300), std::string("03 03 02 ") + id);
  // The restart opens a new reset window.
  EXPECT_EQ(rig.ask("03 06 01 09 5A A5", t + 300 + 1999), "03 06 01 09 5A A5");
  EXPECT_EQ(rig.module.settings().comm, sim::kFactoryComm);
}

TEST(VirtualModule, SettingsVersionMovesOnPersistentChangesOnly) {
  Rig rig;
  const uint64_t v0 = rig.module.settingsVersion();
  rig.ask("01 03 00 28 00 10");
  rig.ask("01 06 00 DC 00 00");  // same value as before
  EXPECT_EQ(rig.module.settingsVersion(), v0);
  rig.ask("01 06 00 DC 00 10");
  // Only growth is asked for; how far one change moves the version is left open.
  EXPECT_GT(rig.module.settingsVersion(), v0);
  const uint64_t v1 = rig.module.settingsVersion();
  rig.ask("01 06 00 23 00 02");
  EXPECT_GT(rig.module.settingsVersion(), v1);
}

// Identity registers name the model; QV19P has no module temperature.
TEST(VirtualModule, ModelsInIdentityRegisters) {
  const struct { sim::Model m; const char* reply; } table[] = {
      {sim::Model::QV64K, "00 03 0A 51 56 36 34 4B 00 01 00 00 10"},
      {sim::Model::QV64P, "00 03 0A 51 56 36 34 50 00 01 00 00 10"},
      {sim::Model::QV64M, "00 03 0A 51 56 36 34 4D 00 01 00 00 10"},
      {sim::Model::QV19P, "00 03 0A 51 56 31 39 50 00 01 00 00 10"},
  };
  for (const auto& row : table) {
    VirtualModule::Options o;
    o.model = row.m;
    Rig rig(o);
    EXPECT_EQ(rig.ask("00 03 00 00 00 05"), row.reply);
    // Compares just the station and the function, because the temperature that follows is not
    // fixed. 83 is the refusal of an unmapped register.
    EXPECT_EQ(rig.ask("01 03 00 20 00 01").substr(0, 5), row.m == sim::Model::QV19P ? "01 83" : "01 03");
  }
}

// Registers carry signed values as 16-bit two's complement: 0xFFF1 becomes -15, which is -1.5 in
// tenths.
int16_t Signed(uint16_t v) { return static_cast<int16_t>(v); }

// Each sensor type reads within its kind of range, drifts slowly, and moves.
TEST(VirtualModule, ReadingsArePlausibleAndSlow) {
  using namespace sim::SensorType;
  // Bounds are in the register's tenths: 150 to 350 for PT100 means 15.0 to 35.0 degrees.
  const struct { uint16_t type; int lo, hi; } table[] = {
      {PT100, 150, 350},    {PT1000, 150, 350},  {PT100_3W, 150, 350}, {PT1000_3W, 150, 350},
      {NTC, 150, 350},      {K, 1000, 1500},     {J, 700, 1000},       {R, 6000, 7000},
      {S, 6500, 7500},      {T, 250, 450},       {E, 1300, 1700},      {B, 8500, 9500},
      {N, 1800, 2200},      {RES, 4500, 5000},   {MV100, 50, 200},
  };
  for (const auto& row : table) {
    for (int ch : {0, 7, 15}) {
      // Starting lo and hi at the opposite extremes makes the first sample set both.
      int lo = INT32_MAX, hi = INT32_MIN, prev = 0;
      for (int64_t t = 0; t <= 600'000; t += 1000) {
        const int v = sim::simulatedReading(ch, row.type, kStart + t, 5);
        EXPECT_GE(v, row.lo) << row.type << " CH" << ch + 1;
        EXPECT_LE(v, row.hi) << row.type << " CH" << ch + 1;
        // The first sample has no predecessor; compared with the initial 0 it would look like a
        // jump.
        if (t) {
          // The step allowed in one second is 1% of the upper bound but at least 10: PT100 gets 10
          // (350 / 100 is only 3), B gets 95.
          EXPECT_LE(std::abs(v - prev), std::max(10, row.hi / 100)) << row.type << " at " << t;
        }
        prev = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      // Keeps a constant reading from passing, which the range and step checks alone would allow.
      EXPECT_GT(hi - lo, 2) << "type " << row.type << " does not vary";
    }
  }
}

TEST(VirtualModule, OffsetFaultAndDisabledChannel) {
  VirtualModule::Options o;
  // Bits count channels from 0, so bit 4 opens CH5.
  o.openSensors.set(4);
  o.seed = 9;
  Rig rig(o);
  // One fixed time for all reads, so the simulated drift drops out and a difference comes from the
  // setting just written.
  const int64_t t = kStart + 5000;
  const int16_t plain = Signed(rig.reg(RM::kTemperatureBase + 2, t));
  rig.ask("01 06 01 F6 00 7F");  // CH3 offset +12.7
  EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 2, t)), plain + 127);
  // Replaces the earlier offset instead of adding to it, hence plain - 128 below. 127 and -128 are
  // the ends of the accepted range.
  rig.ask("01 06 01 F6 FF 80");  // -12.8
  EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 2, t)), plain - 128);

  // CH5 is open: the fault value whatever its offset, and an open-circuit resistance.
  EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 4, t)), RM::kFaultTemperature);
  rig.ask("01 06 01 F8 00 10");
  EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 4, t)), RM::kFaultTemperature);
  EXPECT_EQ(rig.reg(RM::kResistanceBase + 4, t), 65535);
  rig.ask("01 06 00 E0 00 10");  // a thermocouple measures no resistance
  EXPECT_EQ(rig.reg(RM::kResistanceBase + 4, t), 0);

  rig.ask("01 06 02 59 00 00");  // CH2 off
  // A disabled channel reads 0, not the fault value that an open sensor gives.
  EXPECT_EQ(rig.reg(RM::kTemperatureBase + 1, t), 0);
  EXPECT_EQ(rig.reg(RM::kResistanceBase + 1, t), 0);
}

// A reference bath: every channel measures the true value, steady, and
// reports it plus its offset (what calibration is tested against).
TEST(VirtualModule, TrueValuePlusOffset) {
  VirtualModule::Options o;
  o.trueTenths = -15;
  Rig rig(o);
  for (int64_t t : {kStart, kStart + 7000, kStart + 60000}) {
    EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 0, t)), -15);
    EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 15, t)), -15);
  }
  rig.ask("01 06 01 F4 00 07");  // CH1 offset +0.7
  // -15 + 7 = -8: the offset is added to the true value in tenths.
  EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 0, kStart)), -8);
  // The resistance still belongs to the true -15, as the offset corrects the reported temperature
  // only. 3950 is the factory B value (0F 6E).
  EXPECT_EQ(rig.reg(RM::kResistanceBase + 0, kStart), sim::simulatedResistance(sim::SensorType::PT100, -15, 3950));
}

// Ramps and steps move a channel on the module's clock, from its
// power-up; the other channels stay where they were.
TEST(VirtualModule, RampsAndStepsMoveTheirChannelOnly) {
  VirtualModule::Options o;
  o.trueTenths = 200;
  o.ramps.push_back(*sim::parseRamp("1:6"));  // 6 degrees a minute: a tenth a second
  o.ramps.push_back(*sim::parseRamp("3:-60"));
  // A step reads channel:degrees:seconds, here CH2 to 85.5 degrees ten seconds after power-up.
  o.steps.push_back(*sim::parseStep("2:85.5:10"));
  o.steps.push_back(*sim::parseStep("3:50:30"));
  Rig rig(o);
  // CH3 falls 10 tenths a second: 200 - 99.99 rounds to 100 at 9.999 s. At 30 s the step sets 500
  // and the ramp goes on from there, giving 490 a second later. CH4 has neither ramp nor step and
  // shows that the others leave it alone.
  const struct { int64_t afterMs; int16_t ch1, ch2, ch3, ch4; } table[] = {
      {0, 200, 200, 200, 200},
      {9999, 210, 200, 100, 200},   // 9.999 s: the ramps rounded
      {10000, 210, 855, 100, 200},
      {30000, 230, 855, 500, 200},  // the step of CH3, its ramp from there
      {31000, 231, 855, 490, 200},
  };
  for (const auto& row : table) {
    const int64_t t = kStart + row.afterMs;
    EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 0, t)), row.ch1) << row.afterMs;
    EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 1, t)), row.ch2) << row.afterMs;
    EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 2, t)), row.ch3) << row.afterMs;
    EXPECT_EQ(Signed(rig.reg(RM::kTemperatureBase + 3, t)), row.ch4) << row.afterMs;
  }
}

TEST(VirtualModule, RampAndStepTexts) {
  // A ramp has two parts and a step three, so no text here is valid as both. Channels run from 1
  // to 16, and exponents, a second decimal in a step's value and negative times are refused.
  const struct { const char* text; bool ramp, step; } table[] = {
      {"1:6", true, false},    {"16:-0.5", true, false}, {"0:6", false, false},   {"17:6", false, false},
      {"1:", false, false},    {"1:1e3", false, false},  {"1:1001", false, false}, {"1:6:10", false, true},
      {"1:85.5:0", false, true}, {"1:85.55:0", false, false}, {"1:85:-1", false, false}, {"1:x:1", false, false},
      {"2:-3000:1000000", false, true}, {"2:3001:1", false, false}, {"", false, false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(sim::parseRamp(row.text).has_value(), row.ramp) << row.text;
    EXPECT_EQ(sim::parseStep(row.text).has_value(), row.step) << row.text;
  }
  const auto s = sim::parseStep("4:-12.5:2.25");
  ASSERT_TRUE(s);
  // The text counts channels from 1, the parsed step from 0. Degrees become tenths and seconds
  // become milliseconds.
  EXPECT_EQ(s->channel, 3);
  EXPECT_EQ(s->tenths, -125);
  EXPECT_EQ(s->atMs, 2250);
}

TEST(VirtualModule, ResistanceFitsTheSensor) {
  using namespace sim::SensorType;
  // Temperatures are in tenths of a degree. PT100 at 100.0 degrees has about 138.5 ohms, so 138
  // and 139 both pass. The NTC has 10000 ohms at 25.0 degrees, and at -40.0 its resistance would
  // exceed 16 bits, so it stops at 65535. K and MV100 measure no resistance and give 0.
  const struct { uint16_t type; int32_t tenths; uint16_t b; int lo, hi; } table[] = {
      {PT100, 0, 0, 100, 100},       {PT100, 1000, 0, 138, 139},   {PT100_3W, 231, 0, 109, 109},
      {PT1000, 1000, 0, 1385, 1385}, {PT1000_3W, 0, 0, 1000, 1000}, {NTC, 250, 3950, 10000, 10000},
      {NTC, 0, 3950, 33000, 34000},  {NTC, -400, 3950, 65535, 65535}, {RES, 4700, 0, 470, 470},
      {K, 1205, 0, 0, 0},            {MV100, 125, 0, 0, 0},
  };
  for (const auto& row : table) {
    const int r = sim::simulatedResistance(row.type, row.tenths, row.b);
    EXPECT_GE(r, row.lo) << row.type << " " << row.tenths;
    EXPECT_LE(r, row.hi) << row.type << " " << row.tenths;
  }
  // The channel's resistance register follows its reading.
  Rig rig;
  const int64_t t = kStart + 1234;
  // Recomputes what CH1 of a default module reads at this same moment, so the register can be
  // checked without a fixed number.
  const int tenths = sim::simulatedReading(0, PT100, t, 0);
  EXPECT_EQ(rig.reg(RM::kResistanceBase, t), sim::simulatedResistance(PT100, tenths, 3950));
}

TEST(VirtualModule, ModuleTemperatureIsWarmAndSteady) {
  Rig rig;
  // One reading a minute for an hour, both ends included.
  for (int64_t t = 0; t <= 3'600'000; t += 60'000) {
    const int v = Signed(rig.reg(RM::kModuleTemperature, kStart + t));
    EXPECT_GE(v, 200);
    EXPECT_LE(v, 400);
  }
}

}  // namespace

namespace {

TEST(VirtualModule, OutageSilencesTheModuleOnItsSchedule) {
  VirtualModule::Options o;
  // Silent from 1000 up to but not including 1500 ms after power-up, then again every 2000 ms:
  // 3000 to 3499, 5000 to 5499. That is why 5200 in the table gets no answer.
  o.outage = {.startMs = 1000, .lengthMs = 500, .everyMs = 2000};
  Rig rig(o);
  // (ms after the start, answers)
  const std::pair<int64_t, bool> when[] = {{10, true},    {999, true},   {1000, false}, {1499, false},
                                           {1500, true},  {2999, true},  {3000, false}, {3499, false},
                                           {3500, true},  {5200, false}};
  for (const auto& [at, answers] : when) {
    EXPECT_EQ(rig.ask("01 03 00 28 00 01", kStart + at).empty(), !answers) << at << " ms";
    if (!answers) {
      // An empty reply could also come from a wrong station or a restart; the note proves that the
      // outage caused it.
      EXPECT_EQ(rig.last.note, "ignored: silent (outage)");
    }
  }
  // Once, when no repeat is given.
  sim::Outage once{.startMs = 0, .lengthMs = 100};
  // The start belongs to the outage and the end does not: with a length of 100, 99 is silent and
  // 100 is not.
  EXPECT_TRUE(once.silentAt(0));
  EXPECT_TRUE(once.silentAt(99));
  EXPECT_FALSE(once.silentAt(100));
  EXPECT_FALSE(once.silentAt(2100));
  EXPECT_FALSE(sim::Outage{}.silentAt(0));
}

}  // namespace
