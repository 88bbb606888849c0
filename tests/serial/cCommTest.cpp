/*
 * Drives a real cComm against a fake serial layer that logs its calls, on a clock moved by hand,
 * so both the exact call order and the exact event times can be compared. Opening a port starts a
 * 50 ms poll; each tick may move bytes from the layer into the receive buffer, and enough silence
 * after a read raises OnComm. GetData then empties the buffer, which outlives closing and
 * reopening. The tests cover object life, opening and its failures, write time-outs, burst timing,
 * buffered data and the port search.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "serial/Global.h"
#include "serial/cComm.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualClock.h"

using testsupport::FakeSerialLayer;
using testsupport::ManualClock;
using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// The port object on the manual clock, with its OnComm times recorded.
struct Rig {
  // The start value is the clock's first tick count, which lets a test begin just below the 32-bit
  // wrap. OnComm times are recorded as elapsed time, so the expected values stay the same for each
  // start.
  explicit Rig(uint32_t start = 0) : clock(start), timer(clock.createTimer()), comm(fake, clock) {
    comm.InitObject(timer.get());
    QObject::connect(&comm, &cComm::OnComm, [this] { onComm.push_back(clock.elapsed()); });
    QObject::connect(&comm, &cComm::OnSend, [this](const Bytes& b) { sent.push_back(b); });
  }
  // Opens port `n` at 9600 and forgets the calls that took.
  void open(int n = 2) {
    // A failed ASSERT here leaves only this helper; the calling test carries on with a closed
    // port.
    fake.usable.insert(n);
    ASSERT_EQ(comm.OpenComm(n, 9600, 0, 0), 0);
    fake.clearCalls();
  }
  // One tick is the 50 ms interval that InitObject gives the timer.
  void ticks(int n) { clock.advance(50ull * static_cast<uint64_t>(n)); }

  FakeSerialLayer fake;
  ManualClock clock;
  std::unique_ptr<testsupport::ManualTimer> timer;
  std::vector<uint64_t> onComm;
  std::vector<Bytes> sent;
  cComm comm;  // last: goes first, while the layer and timer still exist
};

TEST(cCommLife, CreationCallsNothingAndInitObjectStopsTheTimerAt50ms) {
  ManualClock clock;
  FakeSerialLayer fake;
  auto timer = clock.createTimer();
  // The timer starts running at another interval so that both changes made by InitObject show.
  timer->setInterval(300);
  timer->setEnabled(true);
  cComm comm(fake, clock);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(timer->enabled());
  comm.InitObject(timer.get());
  EXPECT_FALSE(timer->enabled());
  EXPECT_EQ(timer->interval(), 50);
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_EQ(comm.DataLen(), 0);
  EXPECT_EQ(comm.portNo(), 1);
  EXPECT_EQ(comm.baudCode(), 12);
  EXPECT_TRUE(fake.calls.empty());
}

TEST(cCommLife, ReleaseStopsThePollAndClosesThePort) {
  ManualClock clock;
  FakeSerialLayer fake;
  fake.usable = {6};
  auto timer = clock.createTimer();
  {
    // The inner scope destroys the port object while the timer and the layer still exist, so what
    // its destructor did to them can be checked.
    cComm comm(fake, clock);
    comm.InitObject(timer.get());
    ASSERT_EQ(comm.OpenComm(6, 9600, 0, 0), 0);
    EXPECT_TRUE(timer->enabled());
    fake.clearCalls();
  }
  EXPECT_FALSE(timer->enabled());
  EXPECT_EQ(fake.calls, Calls{"sio_close(6)"});
  // Ticks no longer reach the released object.
  timer->setEnabled(true);
  clock.advance(200);
}

struct OpenCase {
  const char* name;
  int port, baud, stop, parity;
  std::map<std::string, int> results;  // scripted failures
  // OpenComm results: 0 opened, 1 refused by the layer, 2 already open, 3 unsupported speed.
  int expect;
  Calls calls;
  // An unsupported speed leaves the timer as it was, whereas a refusal by the layer stops it even
  // if it was running; hence both states are given.
  bool timerBefore, timerAfter;
  int portNoAfter;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTable, ResultCallsAndTimer) {
  const OpenCase& c = GetParam();
  Rig rig;
  rig.fake.usable = {2, 3, 4};
  rig.fake.results = c.results;
  rig.timer->setEnabled(c.timerBefore);
  EXPECT_EQ(rig.comm.OpenComm(c.port, c.baud, c.stop, c.parity), c.expect);
  EXPECT_EQ(rig.fake.calls, c.calls);
  EXPECT_EQ(rig.comm.PortOpen(), c.expect == 0);
  EXPECT_EQ(rig.timer->enabled(), c.timerAfter);
  EXPECT_EQ(rig.comm.portNo(), c.portNoAfter);
  rig.fake.clearCalls();
  rig.comm.CloseComm();
  // The port number is taken over even when opening fails, and CloseComm calls sio_close with it
  // whether or not a port is open.
  EXPECT_EQ(rig.fake.calls, Calls{"sio_close(" + std::to_string(c.portNoAfter) + ")"});
  EXPECT_FALSE(rig.comm.PortOpen());
}

// The full sequence of a successful open. sio_ioctl takes the port, the speed code and the line
// mode; the speed is read back before the write time-out is set because the time-out depends on
// it.
const Calls kSetup9600{"sio_open(2)",  "sio_ioctl(2,12,3)", "sio_flowctrl(2,0)",          "sio_DTR(2,1)",
                       "sio_RTS(2,1)", "sio_getbaud(2)",    "sio_SetWriteTimeouts(2,100)"};

// In the refusal rows the sequence ends at the call that failed, followed by sio_close, which
// comes even after a failed sio_open. The scripted results -7, 1 and -1 show that a nonzero value
// of either sign counts as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenTable,
    ::testing::Values(
        OpenCase{"opens_9600_none_one_stop", 2, 9600, 0, 0, {}, 0, kSetup9600, false, true, 2},
        OpenCase{"two_stop_bits_even_is_mode_31", 2, 9600, 1, 2, {}, 0,
                 {"sio_open(2)", "sio_ioctl(2,12,31)", "sio_flowctrl(2,0)", "sio_DTR(2,1)", "sio_RTS(2,1)",
                  "sio_getbaud(2)", "sio_SetWriteTimeouts(2,100)"},
                 false, true, 2},
        OpenCase{"19200_odd_is_code_13_mode_11", 3, 19200, 0, 1, {}, 0,
                 {"sio_open(3)", "sio_ioctl(3,13,11)", "sio_flowctrl(3,0)", "sio_DTR(3,1)", "sio_RTS(3,1)",
                  "sio_getbaud(3)", "sio_SetWriteTimeouts(3,100)"},
                 false, true, 3},
        OpenCase{"43000_unsupported_no_call", 3, 43000, 0, 0, {}, 3, {}, false, false, 3},
        OpenCase{"56000_unsupported_timer_kept", 3, 56000, 1, 1, {}, 3, {}, true, true, 3},
        OpenCase{"no_such_port", 9, 9600, 0, 0, {}, 1, {"sio_open(9)", "sio_close(9)"}, true, false, 9},
        OpenCase{"ioctl_refused", 4, 9600, 0, 0, {{"sio_ioctl", -7}}, 1,
                 {"sio_open(4)", "sio_ioctl(4,12,3)", "sio_close(4)"}, true, false, 4},
        OpenCase{"flowctrl_refused", 4, 9600, 0, 0, {{"sio_flowctrl", 1}}, 1,
                 {"sio_open(4)", "sio_ioctl(4,12,3)", "sio_flowctrl(4,0)", "sio_close(4)"}, false, false, 4},
        OpenCase{"dtr_refused", 4, 9600, 0, 0, {{"sio_DTR", -1}}, 1,
                 {"sio_open(4)", "sio_ioctl(4,12,3)", "sio_flowctrl(4,0)", "sio_DTR(4,1)", "sio_close(4)"}, false,
                 false, 4},
        OpenCase{"rts_refused", 4, 9600, 0, 0, {{"sio_RTS", -1}}, 1,
                 {"sio_open(4)", "sio_ioctl(4,12,3)", "sio_flowctrl(4,0)", "sio_DTR(4,1)", "sio_RTS(4,1)",
                  "sio_close(4)"},
                 false, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cCommOpen, EveryTableSpeedGivesItsCode) {
  Rig rig;
  rig.fake.usable = {1};
  for (const Global::SpeedRow& row : Global::kSpeedTable) {
    rig.fake.clearCalls();
    // The port must be closed again in each round, as OpenComm returns 2 while it is open. Call 0
    // is sio_open, so call 1 is the sio_ioctl that carries the speed code.
    ASSERT_EQ(rig.comm.OpenComm(1, row.speed, 0, 0), 0) << row.speed;
    EXPECT_EQ(rig.fake.calls.at(1), "sio_ioctl(1," + std::to_string(row.code) + ",3)");
    rig.comm.CloseComm();
  }
}

TEST(cCommOpen, WhileOpenReturns2AndChangesNothing) {
  Rig rig;
  rig.open(2);
  EXPECT_EQ(rig.comm.OpenComm(7, 19200, 1, 1), 2);
  // The open check comes before the speed check: 43000 gives 2 here, not 3.
  EXPECT_EQ(rig.comm.OpenComm(7, 43000, 0, 0), 2);
  EXPECT_TRUE(rig.fake.calls.empty());
  EXPECT_TRUE(rig.comm.PortOpen());
  EXPECT_TRUE(rig.timer->enabled());
  EXPECT_EQ(rig.comm.portNo(), 2);
  EXPECT_EQ(rig.comm.baudCode(), 12);
  EXPECT_EQ(rig.comm.parityCode(), 0);
  EXPECT_EQ(rig.comm.stopBitsCode(), 0);
}

TEST(cCommOpen, UnknownChoicesKeepTheCodesAnUnsupportedSpeedSet) {
  Rig rig;
  rig.fake.usable = {1};
  // Result 3 still takes the stop bits and parity.
  ASSERT_EQ(rig.comm.OpenComm(1, 43000, 1, 2), 3);
  EXPECT_EQ(rig.comm.baudCode(), -1);
  EXPECT_TRUE(rig.fake.calls.empty());
  // Stop bits 5 and parity -1 are unknown, so the 1 and 2 from the refused call stay in force and
  // the mode is 31, as for two stop bits with even parity.
  ASSERT_EQ(rig.comm.OpenComm(1, 9600, 5, -1), 0);
  EXPECT_EQ(rig.fake.calls.at(1), "sio_ioctl(1,12,31)");
}

struct TimeoutCase {
  int baud;      // what the layer reports
  int atOpen;    // write time-out set by OpenComm
  int atWrite;   // in force during SendData
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.baud << "bps"; }

class WriteTimeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(WriteTimeouts, OpenSetsOneSendRaisesAndRestores) {
  const TimeoutCase& c = GetParam();
  Rig rig;
  rig.fake.usable = {2};
  rig.fake.baud = c.baud;
  ASSERT_EQ(rig.comm.OpenComm(2, 9600, 0, 0), 0);
  EXPECT_EQ(rig.fake.writeTimeout, c.atOpen);
  const Bytes frame{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
  rig.fake.clearCalls();
  rig.comm.SendData(frame);
  // SendData saves the current time-out, raises it for the write and puts the saved value back.
  // The layer also notes the time-out at the moment of writing, which proves that the raise came
  // first.
  EXPECT_EQ(rig.fake.calls,
            (Calls{"sio_GetWriteTimeouts(2)", "sio_getbaud(2)", "sio_SetWriteTimeouts(2," + std::to_string(c.atWrite) + ")",
                   "sio_write(2,8)", "sio_SetWriteTimeouts(2," + std::to_string(c.atOpen) + ")"}));
  EXPECT_EQ(rig.fake.written, std::vector<Bytes>{frame});
  EXPECT_EQ(rig.fake.writeTimeoutAtWrite, std::vector<int>{c.atWrite});
  EXPECT_EQ(rig.fake.writeTimeout, c.atOpen);
  EXPECT_EQ(rig.sent, std::vector<Bytes>{frame});
}

// The time-out at open is 1000/baud rounded, times 3, but at least 100: 3 baud gives 333 * 3 =
// 999, 50 baud only 60 and so 100. The one for writing is 512000/baud rounded, but at least 512:
// 600 baud gives 853, 9600 baud would give 53 and so gets 512. Neither depends on the 8-byte
// frame.
INSTANTIATE_TEST_SUITE_P(
    Speeds, WriteTimeouts,
    ::testing::Values(TimeoutCase{9600, 100, 512}, TimeoutCase{921600, 100, 512}, TimeoutCase{1000, 100, 512},
                      TimeoutCase{600, 100, 853}, TimeoutCase{300, 100, 1707}, TimeoutCase{150, 100, 3413},
                      TimeoutCase{134, 100, 3821}, TimeoutCase{110, 100, 4655}, TimeoutCase{75, 100, 6827},
                      TimeoutCase{50, 100, 10240},
                      // 1000/16 = 62.5 goes to the even 62: 186, not 189.
                      TimeoutCase{16, 186, 32000}, TimeoutCase{3, 999, 170667}, TimeoutCase{1, 3000, 512000},
                      // A layer that cannot tell the speed: the standard time-outs.
                      TimeoutCase{0, 100, 512}, TimeoutCase{-9600, 100, 512}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so a minus sign is spelled out.
      return (info.param.baud < 0 ? "minus" + std::to_string(-info.param.baud) : std::to_string(info.param.baud)) +
             "bps";
    });

// Bursts: bytes are fed just before the numbered 50 ms tick (tick 1 is
// 50 ms after the open); OnComm is expected at the listed ticks.
struct BurstCase {
  const char* name;
  std::vector<int> readTicks;
  std::vector<int> onCommTicks;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class Bursts : public ::testing::TestWithParam<std::tuple<BurstCase, uint32_t>> {};

// Silence must exceed 100 ms, not just reach it. After a read at tick 1, tick 3 is exactly 100 ms
// later and stays quiet; tick 4, at 150 ms, raises OnComm. If that tick itself reads bytes, the
// silence starts anew, so reads at ticks 1 and 4 form one burst ending at tick 7.
TEST_P(Bursts, OnCommAfterMoreThan100msOfSilence) {
  const auto& [c, start] = GetParam();
  Rig rig(start);
  rig.open();
  size_t next = 0;
  int fed = 0;
  for (int tick = 1; tick <= 20; ++tick) {
    if (next < c.readTicks.size() && c.readTicks[next] == tick) {
      rig.fake.feed({static_cast<uint8_t>(tick), 0xAA});
      fed += 2;
      ++next;
    }
    rig.ticks(1);
  }
  std::vector<uint64_t> want;
  for (int t : c.onCommTicks) want.push_back(50ull * static_cast<uint64_t>(t));
  EXPECT_EQ(rig.onComm, want);
  // OnComm takes nothing out of the buffer; the bytes of several bursts add up until GetData is
  // called.
  EXPECT_EQ(rig.comm.DataLen(), fed);
}

// From 0xFFFFFFFF - 120, a read at 50 ms falls 70 below the highest count and the tick at 200 ms
// sees 79. Only a difference taken modulo 2^32 still gives 150.
INSTANTIATE_TEST_SUITE_P(
    Timing, Bursts,
    ::testing::Combine(
        ::testing::Values(BurstCase{"one_read_ends_150ms_later", {1}, {4}},
                          BurstCase{"reads_150ms_apart_are_one_burst", {1, 4}, {7}},
                          BurstCase{"reads_200ms_apart_are_two", {1, 5}, {4, 8}},
                          BurstCase{"steady_stream_is_one_burst", {1, 2, 3, 4, 5, 6}, {9}},
                          BurstCase{"nothing_read_no_event", {}, {}}),
        // The tick count wraps between the reads and the silence.
        ::testing::Values(0u, 0xFFFFFFFFu - 120u, 0xFFFFFFFFu)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_from_" + std::to_string(std::get<1>(info.param));
    });

TEST(cCommData, GetDataHandsOverEachBurstOnceThenOneStaleByte) {
  Rig rig;
  EXPECT_EQ(rig.comm.GetData(), Bytes{0});  // nothing ever received
  rig.open();
  rig.fake.feed({0xAB, 0x02, 0x03});
  rig.ticks(1);
  // Bytes can be fetched as soon as a tick has read them, before OnComm.
  EXPECT_EQ(rig.comm.DataLen(), 3);
  EXPECT_EQ(rig.comm.GetData(), (Bytes{0xAB, 0x02, 0x03}));
  EXPECT_EQ(rig.comm.DataLen(), 0);
  // With an empty buffer GetData still returns one byte, the first of the last burst. Only
  // DataLen, asked beforehand, tells this from real data.
  EXPECT_EQ(rig.comm.GetData(), Bytes{0xAB});
  EXPECT_EQ(rig.comm.DataLen(), 0);
  rig.fake.feed({0x11});
  rig.ticks(1);
  EXPECT_EQ(rig.comm.GetData(), Bytes{0x11});
  EXPECT_EQ(rig.comm.GetData(), Bytes{0x11});
}

TEST(cCommData, BytesBeforeCloseStillGetOnCommAndWaitForTheNextOpen) {
  Rig rig;
  rig.open(2);
  rig.fake.feed({1, 2, 3});
  rig.ticks(1);
  rig.comm.CloseComm();
  EXPECT_TRUE(rig.timer->enabled());  // the poll goes on with the port closed
  rig.fake.feed({9});                 // a closed port reads nothing
  rig.ticks(1);
  EXPECT_TRUE(rig.onComm.empty());
  // The last read was at 50 ms, so the silence passes 100 ms at the 200 ms tick, although the port
  // is closed by then.
  rig.ticks(2);
  EXPECT_EQ(rig.onComm, std::vector<uint64_t>{200});
  EXPECT_EQ(rig.comm.DataLen(), 3);
  // A burst is reported once; further silence raises nothing more.
  rig.ticks(10);
  EXPECT_EQ(rig.onComm.size(), 1u);

  // Another port, another speed: the old bytes come first.
  rig.fake.usable.insert(5);
  // OpenComm does not clear the receive buffer, so the 9 still waiting in the layer is added
  // behind 1, 2, 3.
  ASSERT_EQ(rig.comm.OpenComm(5, 19200, 0, 0), 0);
  rig.ticks(1);
  EXPECT_EQ(rig.comm.GetData(), (Bytes{1, 2, 3, 9}));
}

TEST(cCommData, BurstCutOffByAFailedOpenGetsOnCommAfterTheNextOpen) {
  Rig rig;
  rig.open(2);
  rig.fake.feed({7});
  rig.ticks(1);  // read at 50 ms
  rig.comm.CloseComm();
  EXPECT_EQ(rig.comm.OpenComm(8, 9600, 0, 0), 1);  // no port 8
  EXPECT_FALSE(rig.timer->enabled());
  // The failed open stopped the timer, so these 500 ms pass without a poll and the burst stays
  // unreported. The first tick after the next open, at 600 ms, finds the silence long exceeded.
  rig.ticks(10);
  EXPECT_TRUE(rig.onComm.empty());
  ASSERT_EQ(rig.comm.OpenComm(2, 9600, 0, 0), 0);
  rig.ticks(1);
  EXPECT_EQ(rig.onComm, std::vector<uint64_t>{600});
  EXPECT_EQ(rig.comm.GetData(), Bytes{7});
}

// More than the buffer holds arrives before anyone takes it: the poll stops
// reading when the buffer is full and the rest waits in the layer.
TEST(cCommData, FullBufferLeavesTheRestInTheLayer) {
  constexpr int kMore = 5000;
  Rig rig;
  rig.open();
  Bytes all(cComm::kRecvBufferSize + kMore);
  // The i / 256 term makes neighbouring 256-byte blocks differ, so a lost or swapped block would
  // show in the final comparison.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 31 + i / 256);
  rig.fake.feed(all);
  for (int tick = 1; tick <= 20; ++tick) {
    rig.ticks(1);
    // At most one chunk a tick.
    EXPECT_EQ(rig.fake.pendingBytes(), all.size() - static_cast<size_t>(tick) * cComm::kReadChunk);
  }
  EXPECT_EQ(rig.comm.DataLen(), cComm::kRecvBufferSize);
  EXPECT_TRUE(rig.onComm.empty());
  rig.ticks(3);  // full: nothing more is read, so the silence ends the burst
  EXPECT_EQ(rig.fake.pendingBytes(), static_cast<size_t>(kMore));
  EXPECT_EQ(rig.onComm.size(), 1u);

  // Taking the data makes room, and the poll resumes reading by itself; the two parts joined must
  // equal what was fed, with nothing lost at the seam.
  Bytes got = rig.comm.GetData();
  rig.ticks(5);
  const Bytes rest = rig.comm.GetData();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, all);
  EXPECT_EQ(rig.fake.pendingBytes(), 0u);
}

struct ListCase {
  const char* name;
  std::set<int> usable;
  std::vector<int32_t> head;  // expected first entries; the rest is 0
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class PortList : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortList, ProbesEveryNumberOnce) {
  const ListCase& c = GetParam();
  Rig rig;
  rig.fake.usable = c.usable;
  // The old entries must not survive: the list comes back with 100 entries, the ports found first
  // and zeros after them.
  std::vector<int32_t> list{42, 43};
  EXPECT_EQ(rig.comm.GetComPortList(list), static_cast<int32_t>(c.head.size()));
  std::vector<int32_t> want(100, 0);
  std::copy(c.head.begin(), c.head.end(), want.begin());
  EXPECT_EQ(list, want);
  Calls calls;
  // Each number from 1 to 100 is opened and closed again, even when the open fails. Probing in
  // this order makes the result ascending, and ports 0 and 101 are never tried.
  for (int n = 1; n <= 100; ++n) {
    calls.push_back("sio_open(" + std::to_string(n) + ")");
    calls.push_back("sio_close(" + std::to_string(n) + ")");
  }
  EXPECT_EQ(rig.fake.calls, calls);
  EXPECT_TRUE(rig.fake.open.empty());
  EXPECT_FALSE(rig.timer->enabled());
}

INSTANTIATE_TEST_SUITE_P(Machines, PortList,
                         ::testing::Values(ListCase{"no_ports", {}, {}},
                                           ListCase{"three_ports", {100, 3, 17}, {3, 17, 100}},
                                           ListCase{"beyond_range_ignored", {0, 1, 101}, {1}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
