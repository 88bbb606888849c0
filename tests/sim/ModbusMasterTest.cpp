// A libmodbus RTU master, an independent implementation, against the virtual
// module on a pty. Real time, every wait bounded by a response time-out.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "codec/RegisterMap.h"
#include "sim/BackgroundModule.h"
#include "tests/sim/LibmodbusMaster.h"

namespace RM = RegisterMap;
using namespace std::chrono_literals;

// The module's thread logs within a few ms; a loaded run can take far longer.
constexpr auto kLogWait = 5s;

namespace {

// Each test gets a module of its own and a master at 9600 8N1, station 1, so settings written by
// one test never reach the next.
class AgainstLibmodbusMaster : public ::testing::Test {
 protected:
  // An ASSERT here returns from start() only; GoogleTest then skips the test body because SetUp()
  // failed, so the tests use module and master without checking them.
  void start(sim::BackgroundModule::Config config = {}) {
    config.module.seed = 11;
    config.loop.seed = 11;
    std::string err;
    module = sim::BackgroundModule::start(std::move(config), err);
    ASSERT_TRUE(module) << err;
    master = std::make_unique<LibmodbusMaster>(module->path(), 9600, 1, 1);
    ASSERT_TRUE(master->ok()) << modbus_strerror(errno);
  }
  void SetUp() override { start(); }
  modbus_t* ctx() { return master->ctx(); }
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. A failed
  // read marks the test as failed and returns 0.
  uint16_t readOne(int reg) {
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(ctx(), reg, 1, &v), 1) << reg << ": " << modbus_strerror(errno);
    return v;
  }

  // Declared before master so that it is destroyed after it: the port is closed while the module
  // still runs.
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<LibmodbusMaster> master;
};

TEST_F(AgainstLibmodbusMaster, ReadsIdentityAndAllTemperatures) {
  uint16_t id[5] = {};
  ASSERT_EQ(modbus_read_registers(ctx(), 0, 5, id), 5) << modbus_strerror(errno);
  EXPECT_EQ(id[0], 0x5156);
  EXPECT_EQ(id[1], 0x3634);
  // Text registers hold two characters, high byte first: 0x5156 is "QV", and here 'K' sits above a
  // zero byte, 0x4B00.
  EXPECT_EQ(id[2], 'K' << 8);
  EXPECT_EQ(id[4], 16);
  uint16_t t[16] = {};
  ASSERT_EQ(modbus_read_registers(ctx(), RM::kTemperatureBase, 16, t), 16) << modbus_strerror(errno);
  // libmodbus hands registers out unsigned; the cast restores the sign, so 0xFFF6 counts as -10
  // and fails the lower bound.
  for (int ch = 0; ch < 16; ++ch) {  // PT100 on a bench: room temperature
    EXPECT_GT(static_cast<int16_t>(t[ch]), 150) << ch;
    EXPECT_LT(static_cast<int16_t>(t[ch]), 350) << ch;
  }
  // 125 registers is the most one Modbus read may ask for. libmodbus would refuse more by itself,
  // and the module's own address check would go untested.
  uint16_t big[125];
  EXPECT_EQ(modbus_read_registers(ctx(), RM::kTemperatureBase, 125, big), -1);  // runs past CH16
  EXPECT_EQ(errno, EMBXILADD);
}

TEST_F(AgainstLibmodbusMaster, WriteOneRegisterAndReadBack) {
  // Base + n is channel n + 1. 0xFFF1 is -15 as a signed offset, and 65535 is the largest value a
  // register holds.
  const struct { int reg; uint16_t value; } table[] = {
      {RM::kSensorTypeBase + 2, 0x10}, {RM::kOffsetBase + 12, 0xFFF1}, {RM::kEnableBase + 15, 0},
      {RM::kKValueBase + 1, 65535},    {RM::kBValueBase + 7, 3380},
  };
  for (const auto& row : table) {
    EXPECT_EQ(modbus_write_register(ctx(), row.reg, row.value), 1) << row.reg << ": " << modbus_strerror(errno);
    // The write's return value shows only that it was acknowledged; reading back shows that the
    // value was stored.
    EXPECT_EQ(readOne(row.reg), row.value) << row.reg;
  }
}

TEST_F(AgainstLibmodbusMaster, WriteSixteenRegistersAndReadBack) {
  uint16_t ntc[16];
  std::fill(std::begin(ntc), std::end(ntc), 0x1F);
  ASSERT_EQ(modbus_write_registers(ctx(), RM::kSensorTypeBase, 16, ntc), 16) << modbus_strerror(errno);
  uint16_t back[16] = {};
  ASSERT_EQ(modbus_read_registers(ctx(), RM::kSensorTypeBase, 16, back), 16);
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(back[ch], 0x1F) << ch;
  // NTC channels now show an NTC's resistance near 25 degrees.
  uint16_t r[16] = {};
  // Read straight after the write, with no pause: the resistances must already follow the new
  // sensor type.
  ASSERT_EQ(modbus_read_registers(ctx(), RM::kResistanceBase, 16, r), 16);
  for (int ch = 0; ch < 16; ++ch) {
    // The band is wide because an NTC's resistance changes by a few percent per degree.
    EXPECT_GT(r[ch], 8000) << ch;
    EXPECT_LT(r[ch], 13000) << ch;
  }
}

// libmodbus returns -1 for an exception reply and puts its code in errno, which tells a refusal
// from a time-out. The checks go from illegal function to illegal address to illegal value.
TEST_F(AgainstLibmodbusMaster, ThreeExceptions) {
  uint16_t v = 0;
  // The address is one that function 3 reads without error, so only the function code can be the
  // cause.
  EXPECT_EQ(modbus_read_input_registers(ctx(), RM::kTemperatureBase, 1, &v), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  EXPECT_EQ(modbus_read_registers(ctx(), 0x0024, 1, &v), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_write_register(ctx(), RM::kModuleTemperature, 1), -1);  // read-only
  EXPECT_EQ(errno, EMBXILADD);
  // These registers can be written, so it is the value that is refused: bus speed takes 6 in
  // another test but not 1 or 12, and an offset takes -15 but not 200.
  const struct { int reg; uint16_t value; } bad[] = {
      {RM::kSensorTypeBase, 0x02}, {RM::kEnableBase, 2}, {RM::kBusSpeed, 1}, {RM::kBusSpeed, 12},
      {RM::kOffsetBase, 200},
  };
  for (const auto& row : bad) {
    EXPECT_EQ(modbus_write_register(ctx(), row.reg, row.value), -1) << row.reg;
    EXPECT_EQ(errno, EMBXILVAL) << row.reg;
  }
  uint16_t mixed[2] = {0x10, 0x99};  // one bad value refuses the whole write
  EXPECT_EQ(modbus_write_registers(ctx(), RM::kSensorTypeBase, 2, mixed), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  // 0x10 is a valid type on its own, so reading it here would mean the first register was stored
  // before the second was checked.
  EXPECT_EQ(readOne(RM::kSensorTypeBase), 0);
}

// On a serial line Modbus keeps address 0 for broadcasts, which get no reply; this module does
// answer it.
TEST_F(AgainstLibmodbusMaster, StationZeroAnsweredOtherStationIgnored) {
  master->setSlave(0);
  uint16_t id[5] = {};
  EXPECT_EQ(modbus_read_registers(ctx(), 0, 5, id), 5) << modbus_strerror(errno);
  EXPECT_EQ(id[0], 0x5156);
  master->setSlave(7);
  ASSERT_TRUE(master->setTimeoutMs(200));  // no answer comes: a short wait
  uint16_t v = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(modbus_read_registers(ctx(), RM::kStationAddress, 1, &v), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // Far below the default 10 s, so this also shows that the short time-out took effect.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // Tells a module that heard the request and ignored it from one that never received it.
  EXPECT_TRUE(module->waitForLog("ignored: station 7", kLogWait));
  master->setSlave(1);
  ASSERT_TRUE(master->setTimeoutMs(LibmodbusMaster::kReplyTimeoutMs));
  EXPECT_EQ(readOne(RM::kStationAddress), 1);
}

TEST_F(AgainstLibmodbusMaster, WrongSpeedOrStopBitsGetNoAnswer) {
  const struct { int baud, stop; const char* logged; } table[] = {
      {19200, 1, "ignored: PC line 19200 bit/s 1 stop bits"},
      {9600, 2, "ignored: PC line 9600 bit/s 2 stop bits"},
  };
  for (const auto& row : table) {
    // Close the old port first: libmodbus restores the earlier line settings on closing, which
    // would undo the speed and stop bits of a master opened before that.
    master.reset();
    LibmodbusMaster wrong(module->path(), row.baud, row.stop, 1, 200);
    ASSERT_TRUE(wrong.ok());
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(wrong.ctx(), RM::kStationAddress, 1, &v), -1) << row.baud;
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(module->waitForLog(row.logged, kLogWait)) << row.logged;
  }
}

TEST_F(AgainstLibmodbusMaster, NewSpeedAndStationAfterTheReply) {
  // Station 9 and 19200 in one frame: answered by station 1 at 9600.
  const uint16_t comm[2] = {9, 6};
  ASSERT_EQ(modbus_write_registers(ctx(), RM::kStationAddress, 2, comm), 2) << modbus_strerror(errno);
  // Wait for the switch before asking again; a request sent too early could still be answered
  // under the old settings.
  EXPECT_TRUE(module->waitForLog("now 19200 8N1 station 9", kLogWait));
  uint16_t v = 0;
  ASSERT_TRUE(master->setTimeoutMs(200));  // unanswered at the old speed
  EXPECT_EQ(modbus_read_registers(ctx(), RM::kStationAddress, 1, &v), -1);
  master.reset();
  // Both settings must match now: the same port at 19200, addressed to station 9.
  LibmodbusMaster fast(module->path(), 19200, 1, 9);
  ASSERT_TRUE(fast.ok());
  uint16_t back[2] = {};
  EXPECT_EQ(modbus_read_registers(fast.ctx(), RM::kStationAddress, 2, back), 2) << modbus_strerror(errno);
  EXPECT_EQ(back[0], 9);
  EXPECT_EQ(back[1], 6);
}

// The order matters: two stop bits give the reset something to undo, the restart opens the time in
// which a reset is accepted, and the final log line shows one stop bit again.
TEST_F(AgainstLibmodbusMaster, RestartThenResetWithinTwoSeconds) {
  ASSERT_EQ(modbus_write_register(ctx(), RM::kStopBits, 2), 1);  // now 1 stop bit is wrong
  master.reset();
  LibmodbusMaster two(module->path(), 9600, 2, 1);
  ASSERT_TRUE(two.ok());
  const uint16_t before = [&] {
    uint16_t id = 0;
    EXPECT_EQ(modbus_read_registers(two.ctx(), RM::kRandomId, 1, &id), 1);
    return id;
  }();
  ASSERT_EQ(modbus_write_register(two.ctx(), RM::kRestart, RM::kRestartValue), 1) << modbus_strerror(errno);
  ASSERT_TRUE(two.setTimeoutMs(200));  // shorter than the restart's 300 ms
  uint16_t v = 0;
  EXPECT_EQ(modbus_read_registers(two.ctx(), RM::kRandomId, 1, &v), -1);  // still restarting
  ASSERT_TRUE(two.setTimeoutMs(LibmodbusMaster::kReplyTimeoutMs));
  ASSERT_TRUE(module->waitForLog("restarting, new identifier", kLogWait));
  // Counted from the log line, so the 300 ms are over however late that line came, and the reset
  // below still falls well within two seconds.
  std::this_thread::sleep_for(350ms);  // the restart's silence is 300 ms
  uint16_t after = 0;
  ASSERT_EQ(modbus_read_registers(two.ctx(), RM::kRandomId, 1, &after), 1) << modbus_strerror(errno);
  const bool sameId = after == before;  // an identifier may repeat; the log tells
  // The identifier in the log must be the one just read, which ties the restart to the new value
  // even if it equals the old one. sameId is only printed on failure.
  EXPECT_TRUE(module->waitForLog("restarting, new identifier " + std::to_string(after), kLogWait)) << sameId;
  ASSERT_EQ(modbus_write_register(two.ctx(), RM::kResetCommParams, RM::kResetValue), 1) << modbus_strerror(errno);
  EXPECT_TRUE(module->waitForLog("now 9600 8N1 station 1", kLogWait));
}

TEST_F(AgainstLibmodbusMaster, ResetRefusedLater) {
  // Power-up was when the module started; wait out the two seconds.
  std::this_thread::sleep_for(2100ms);
  // The same register and value are accepted in the test above, so the refusal comes from the time
  // alone.
  EXPECT_EQ(modbus_write_register(ctx(), RM::kResetCommParams, RM::kResetValue), -1);
  EXPECT_EQ(errno, EMBXILVAL);
}


// Each fault option as a Modbus master sees it.
struct FaultCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to.
  void (*arm)(sim::FaultPlan&);
  // Negative: the read must fail, but errno is not compared.
  int expectErrno;     // 0: the read succeeds
  int minElapsedMs;    // at least this long when it succeeds
};

// GoogleTest finds this by argument lookup, so it must stay in FaultCase's namespace; without it a
// failure prints the struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultsOnTheLine : public ::testing::TestWithParam<FaultCase> {};

// Starts a module with one fault armed, sends a single read and judges it by return code, errno
// and elapsed time.
TEST_P(FaultsOnTheLine, MasterSeesTheFault) {
  const FaultCase& c = GetParam();
  sim::BackgroundModule::Config config;
  config.loop.seed = 3;
  // Must come before start(), which takes the config by move.
  c.arm(config.loop.faults);
  std::string err;
  auto module = sim::BackgroundModule::start(std::move(config), err);
  ASSERT_TRUE(module) << err;
  // Only an unanswered request waits its time-out out.
  LibmodbusMaster m(module->path(), 9600, 1, 1,
                    c.expectErrno == ETIMEDOUT ? 500 : LibmodbusMaster::kReplyTimeoutMs);
  ASSERT_TRUE(m.ok());
  uint16_t v = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = modbus_read_registers(m.ctx(), RM::kStationAddress, 1, &v);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  if (c.expectErrno == 0) {
    EXPECT_EQ(rc, 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 1);
    // Only a lower bound: a loaded machine may take any amount longer.
    EXPECT_GE(ms.count(), c.minElapsedMs);
  } else {
    EXPECT_EQ(rc, -1);
    if (c.expectErrno > 0) {
      EXPECT_EQ(errno, c.expectErrno) << modbus_strerror(errno);
    }
  }
  // Shows that the module injected the fault, so the result above is not just a slow or broken
  // line.
  EXPECT_TRUE(module->waitForLog("fault: ", kLogWait));
}

// Fires without counting or chance, as each case sends just one request.
constexpr sim::When kEvery1{sim::When::Kind::Always, 0, 0};

// Delay and Split still succeed because 150 ms is far below the reply time-out of 10 s and the 100
// ms gap is below the byte time-out of 2 s.
INSTANTIATE_TEST_SUITE_P(
    Sim, FaultsOnTheLine,
    ::testing::Values(
        FaultCase{"BadCrc", [](sim::FaultPlan& f) { f.badCrc = kEvery1; }, EMBBADCRC, 0},
        FaultCase{"NoAnswer", [](sim::FaultPlan& f) { f.noAnswer = kEvery1; }, ETIMEDOUT, 0},
        FaultCase{"Garbage", [](sim::FaultPlan& f) { f.garbage = kEvery1; f.garbageBytes = 3; }, -1, 0},
        FaultCase{"Delay", [](sim::FaultPlan& f) { f.delay = kEvery1; f.delayMs = 150; }, 0, 150},
        FaultCase{"Split", [](sim::FaultPlan& f) { f.split = kEvery1; f.splitGapMs = 100; }, 0, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A lost reply still leaves the write done, as on a real line.
TEST(FaultsOnTheLineWrite, NoAnswerStillWrites) {
  sim::BackgroundModule::Config config;
  // Loses the second reply of the three requests below; the first and third get through.
  config.loop.faults.noAnswer = *sim::When::parse("every=2");
  std::string err;
  auto module = sim::BackgroundModule::start(std::move(config), err);
  ASSERT_TRUE(module) << err;
  LibmodbusMaster m(module->path(), 9600, 1, 1);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(modbus_write_register(m.ctx(), RM::kKValueBase, 111), 1);   // reply 1
  ASSERT_TRUE(m.setTimeoutMs(300));
  // 111 was confirmed before, so the 222 read back at the end can only come from this write.
  EXPECT_EQ(modbus_write_register(m.ctx(), RM::kKValueBase, 222), -1);  // reply 2 lost
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_TRUE(m.setTimeoutMs(LibmodbusMaster::kReplyTimeoutMs));
  uint16_t v = 0;
  EXPECT_EQ(modbus_read_registers(m.ctx(), RM::kKValueBase, 1, &v), 1);  // reply 3
  EXPECT_EQ(v, 222);
}

}  // namespace
