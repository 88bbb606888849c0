/*
 * Drives the scan engine on a manual clock and a fake serial layer, so times can be checked to the
 * millisecond. The fixture records the engine's signals in one list of events, with the time and
 * whether the port was open, and the tests compare that list. An attempt shows as StartDetect,
 * then RecvData if an answer came, then EndDetect; AllOK closes the scan. InitComm has to come
 * before StartAutoDetect, and nothing moves until a test advances the clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "autodetect/cAutoComm.h"
#include "tests/autodetect/ScanRig.h"

using adtest::Event;
using adtest::FakeModule;
using testing::ElementsAre;

namespace {

// In the order the engine tries them, since tests compare whole lists. 56000 belongs to the list
// although the port object refuses it, so eleven speeds give ten real attempts on a port that
// opens.
const std::vector<int32_t> kSpeeds = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

class EngineTest : public ::testing::Test {
 protected:
  // Declared first because the timers, the port object and the engine are built from it, and it is
  // destroyed after them.
  testsupport::ManualClock clock;
  testsupport::FakeSerialLayer sio;
  std::unique_ptr<testsupport::ManualTimer> pollTimer = clock.createTimer();
  std::unique_ptr<testsupport::ManualTimer> engineTimer = clock.createTimer();
  cComm comm{sio, clock};
  // Held by pointer so that a test can delete the engine in the middle of a signal.
  std::unique_ptr<cAutoComm> engine = std::make_unique<cAutoComm>(clock);
  std::vector<Event> events;
  // The owner's reply to RecvData; leaves isContinue false unless told.
  std::function<void(std::vector<uint8_t>&, bool&)> onRecv;

  void SetUp() override {
    comm.InitObject(pollTimer.get());
    QObject::connect(engine.get(), &cAutoComm::StartDetect, [this](int32_t p, int32_t b) {
      events.push_back({"StartDetect", p, b, false, clock.elapsed(), {}, comm.PortOpen()});
    });
    QObject::connect(engine.get(), &cAutoComm::EndDetect, [this](int32_t p, int32_t b, bool ok) {
      events.push_back({"EndDetect", p, b, ok, clock.elapsed(), {}, comm.PortOpen()});
    });
    QObject::connect(engine.get(), &cAutoComm::RecvData, [this](std::vector<uint8_t>& data, bool& cont) {
      EXPECT_FALSE(cont);  // false on entry
      // The signal carries no port or speed, so both are asked of the engine at that moment. This
      // shows which attempt the engine credits the answer to.
      events.push_back({"RecvData", engine->ComPort(), engine->Baudrate(), false, clock.elapsed(), data,
                        comm.PortOpen()});
      // Runs after the event is stored, so a handler that changes the data or deletes something
      // cannot alter the record.
      if (onRecv) onRecv(data, cont);
    });
    QObject::connect(engine.get(), &cAutoComm::AllOK, [this] {
      events.push_back({"AllOK", 0, 0, false, clock.elapsed(), {}, comm.PortOpen()});
    });
    // Six bytes plus two of CRC make the 8-byte probe on which the waits below are based.
    engine->InitComm(&comm, engineTimer.get(), Module1::WithCRC({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}));
  }

  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  bool Finished() const { return Count("AllOK") > 0; }
  // The limit must stay above the longest scan expected here, 76,748 ms with sixteen silent ports.
  // The ASSERT leaves just this helper: after a timeout the calling test goes on, so tests check
  // the size of events before they index it.
  void RunToEnd(uint64_t limitMs = 200000) { ASSERT_TRUE(clock.advanceUntil([this] { return Finished(); }, limitMs, 10)); }
  std::vector<std::string> Described() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(adtest::Describe(e));
    return out;
  }
  // Gives the first match or null. The pointer leads into the events vector and may dangle once
  // another event is added, so look it up after the clock has been advanced.
  const Event* Find(const std::string& kind, int32_t port, int32_t baud) const {
    for (const auto& e : events)
      if (e.kind == kind && e.port == port && e.baud == baud) return &e;
    return nullptr;
  }
};

TEST_F(EngineTest, FirstAttemptIsPort1At300OneIntervalAfterStart) {
  sio.usable = {1};
  engine->StartAutoDetect();
  EXPECT_EQ(engineTimer->interval(), 300);
  // 299 ms and then one more pin the start to exactly one interval, neither early nor at once.
  clock.advance(299);
  EXPECT_TRUE(events.empty());
  clock.advance(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(adtest::Describe(events[0]), "StartDetect(1,300)");
  EXPECT_EQ(events[0].at, 300u);
  EXPECT_EQ(engine->ComPort(), 1);
  EXPECT_EQ(engine->Baudrate(), 300);
  EXPECT_EQ(engine->detectState(), cAutoComm::Waiting);
  // Opened at 300 bit/s, 8N1, and the probe sent unchanged; two pumps per attempt.
  EXPECT_EQ(sio.count("sio_ioctl(1,5,3)"), 1);
  ASSERT_EQ(sio.written.size(), 1u);
  EXPECT_THAT(sio.written[0], ElementsAre(0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18));
  EXPECT_EQ(clock.pumpCalls(), 2);
  EXPECT_TRUE(engineTimer->enabled());
  // The one timer has changed its role: it now runs the answer wait for 300 bit/s instead of the
  // starting delay.
  EXPECT_EQ(engineTimer->interval(), 1200);
}

TEST_F(EngineTest, EachPortTriesEverySpeedThenNextPortAt300) {
  sio.usable = {1, 2};
  engine->StartAutoDetect();
  // Waits for port 3 so that port 2 has surely been through all its speeds. Port 3 is not usable,
  // but its StartDetect is still reported.
  ASSERT_TRUE(clock.advanceUntil([this] { return Find("StartDetect", 3, 300) != nullptr; }, 100000, 10));
  std::vector<int32_t> port1, port2;
  for (const auto& e : events) {
    if (e.kind != "StartDetect") continue;
    if (e.port == 1) port1.push_back(e.baud);
    if (e.port == 2) port2.push_back(e.baud);
  }
  EXPECT_EQ(port1, kSpeeds);
  EXPECT_EQ(port2, kSpeeds);
  // From index 10 to the next port's first speed, 10 ms after the last EndDetect.
  const Event* last = Find("EndDetect", 1, 115200);
  const Event* next = Find("StartDetect", 2, 300);
  ASSERT_TRUE(last && next);
  EXPECT_EQ(next->at - last->at, 10u);
}

TEST_F(EngineTest, RefusedSpeedSkipsOnlyThatSpeed) {
  sio.usable = {1};
  engine->StartAutoDetect();
  ASSERT_TRUE(clock.advanceUntil([this] { return Find("StartDetect", 1, 57600) != nullptr; }, 100000, 10));
  const Event* start = Find("StartDetect", 1, 56000);
  const Event* end = Find("EndDetect", 1, 56000);
  const Event* next = Find("StartDetect", 1, 57600);
  ASSERT_TRUE(start && end && next);
  EXPECT_FALSE(end->ok);
  // A refused speed costs no answer wait: it ends in the millisecond it began, and just the 10 ms
  // gap follows.
  EXPECT_EQ(end->at, start->at);
  EXPECT_EQ(next->at - end->at, 10u);
  // 38400 and 57600 were written; nothing at 56000.
  EXPECT_EQ(sio.count("sio_ioctl(1,14,3)"), 1);
  EXPECT_EQ(sio.count("sio_ioctl(1,15,3)"), 1);
  EXPECT_EQ(sio.count("sio_open"), 9);  // 300..38400, 57600
}

TEST_F(EngineTest, PortThatDoesNotOpenEndsItsScanAndNextPortFollows10msLater) {
  sio.usable = {2};
  engine->StartAutoDetect();
  ASSERT_TRUE(clock.advanceUntil([this] { return Find("StartDetect", 2, 300) != nullptr; }, 1000, 1));
  // A port that fails to open at 300 is not tried at the other speeds, as they would fail in the
  // same way.
  EXPECT_THAT(Described(), ElementsAre("StartDetect(1,300)", "EndDetect(1,300,-)", "StartDetect(2,300)"));
  EXPECT_EQ(events[1].at, events[0].at);
  EXPECT_EQ(events[2].at, events[1].at + 10);
}

struct NoAnswerCase {
  std::set<int> usable;
  // Speed of the last attempt on port 16: 300 when the port does not open, since its scan ends
  // there, and 115200 when all speeds were tried.
  int32_t lastSpeed;
  uint64_t allOkAt;  // 300 ms to the first attempt, then every wait and 10 ms gap
};
void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.usable.size() << " usable ports"; }

class NoAnswerTest : public EngineTest, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(NoAnswerTest, EndsWithEndDetectOnPort16ThenAllOK) {
  sio.usable = GetParam().usable;
  engine->StartAutoDetect();
  RunToEnd();
  ASSERT_GE(events.size(), 2u);
  const Event& last = events.back();
  const Event& beforeLast = events[events.size() - 2];
  EXPECT_EQ(last.kind, "AllOK");
  EXPECT_EQ(adtest::Describe(beforeLast), "EndDetect(16," + std::to_string(GetParam().lastSpeed) + ",-)");
  EXPECT_EQ(last.at, beforeLast.at + 10);
  EXPECT_EQ(last.at, GetParam().allOkAt);
  EXPECT_EQ(Count("AllOK"), 1);
  EXPECT_EQ(Count("RecvData"), 0);
  for (const auto& e : events) EXPECT_LE(e.port, 16);
  // The port counter has moved past the last port, which is how the scan ends; no event may carry
  // 17.
  EXPECT_EQ(engine->ComPort(), 17);
  EXPECT_FALSE(engineTimer->enabled());
  // The last tick was a gap between attempts, so its 10 ms interval remains. After an accepted
  // answer it is 300.
  EXPECT_EQ(engineTimer->interval(), 10);
  EXPECT_TRUE(sio.open.empty());
  // Nothing happens afterwards.
  const size_t n = events.size();
  clock.advance(5000);
  EXPECT_EQ(events.size(), n);
}

// With no usable port there are sixteen gaps of 10 ms: 300 + 160 = 460 ms. With all usable, a port
// takes 4668 ms, the sum of the ten waits in WaitsBySpeed, plus eleven gaps, as the refused 56000
// has a gap but no wait: 300 + 16 * 4778 = 76,748 ms.
INSTANTIATE_TEST_SUITE_P(Ports, NoAnswerTest,
                         ::testing::Values(NoAnswerCase{{}, 300, 300 + 16 * 10},
                                           NoAnswerCase{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 115200,
                                                        300 + 16 * (4668 + 11 * 10)}));

TEST_F(EngineTest, AcceptedAnswerEventsInOrderWithPortClosedBeforeRecvData) {
  sio.usable = {1};
  FakeModule module(clock, sio, comm);
  module.baud = 300;
  engine->StartAutoDetect();
  RunToEnd();
  EXPECT_THAT(Described(), ElementsAre("StartDetect(1,300)", "RecvData", "EndDetect(1,300,ok)", "AllOK"));
  // The port must already be closed when the owner is told, so that the owner may use it from
  // inside the handler.
  EXPECT_FALSE(events[1].portOpenAtEvent);
  EXPECT_EQ(events[1].data, module.answer);
  // No gap follows an accepted answer: RecvData, EndDetect and AllOK fall in the same millisecond.
  EXPECT_EQ(events[2].at, events[1].at);
  EXPECT_EQ(events[3].at, events[1].at);
  EXPECT_FALSE(engineTimer->enabled());
  EXPECT_EQ(engineTimer->interval(), 300);
  EXPECT_TRUE(sio.open.empty());
}

TEST_F(EngineTest, AnswerIsTaken300msAfterItsEndWasSignalledEvenPastTheWait) {
  sio.usable = {1};
  FakeModule module(clock, sio, comm);
  module.baud = 300;
  std::vector<uint64_t> onCommAt;
  QObject::connect(&comm, &cComm::OnComm, [&] { onCommAt.push_back(clock.elapsed()); });
  engine->StartAutoDetect();
  RunToEnd();
  ASSERT_EQ(onCommAt.size(), 1u);
  const Event* recv = &events[1];
  ASSERT_EQ(recv->kind, "RecvData");
  // The end-of-frame signal starts a fresh 300 ms, which replaces what is left of the answer wait.
  // Without that, an answer that ends late in the wait would be cut off and the attempt counted as
  // silent.
  EXPECT_EQ(recv->at, onCommAt[0] + 300);
  // The wait for 300 bit/s (written at 300, 1200 ms) ran out before that.
  EXPECT_GT(recv->at, 300u + 1200u);
}

TEST_F(EngineTest, OwnerSettingIsContinueGoesOnAtNextSpeedOfSamePort) {
  sio.usable = {1};
  FakeModule module(clock, sio, comm);
  module.baud = 300;
  // Setting the flag asks for the scan to go on although an answer was accepted; left alone, the
  // scan stops there.
  onRecv = [](std::vector<uint8_t>&, bool& cont) { cont = true; };
  engine->StartAutoDetect();
  ASSERT_TRUE(clock.advanceUntil([this] { return Find("StartDetect", 1, 600) != nullptr; }, 10000, 1));
  EXPECT_THAT(Described(), ElementsAre("StartDetect(1,300)", "RecvData", "EndDetect(1,300,ok)", "StartDetect(1,600)"));
  EXPECT_EQ(events[3].at, events[1].at + 10);
  EXPECT_EQ(Count("AllOK"), 0);
}

TEST_F(EngineTest, WaitsBySpeed) {
  // speed, wait of the engine, wait of 4.5 probe line times alone
  struct Row {
    int32_t speed, wait, probeWait;
  };
  // The figures fit the larger of the probe wait and 300 ms plus the line time of 23 bytes at ten
  // bits, rounded up. At 600 that is 384 + 300 = 684. At 300 it would be 767 + 300 = 1067, so the
  // probe wait of 1200 wins. The probe wait alone does not go below 100. 56000 has no row because
  // it is refused before any wait.
  const std::vector<Row> table = {
      {300, 1200, 1200}, {600, 684, 600}, {1200, 492, 300}, {2400, 396, 150}, {4800, 348, 100},
      {9600, 324, 100},  {19200, 312, 100}, {38400, 306, 100}, {57600, 304, 100}, {115200, 302, 100},
  };
  sio.usable = {1};
  engine->StartAutoDetect();
  ASSERT_TRUE(clock.advanceUntil([this] { return Find("StartDetect", 2, 300) != nullptr; }, 100000, 10));
  for (const Row& r : table) {
    SCOPED_TRACE(r.speed);
    EXPECT_EQ(cAutoComm::ProbeWaitMs(8, r.speed), r.probeWait);
    EXPECT_EQ(cAutoComm::AnswerWaitMs(8, r.speed), r.wait);
    const Event* s = Find("StartDetect", 1, r.speed);
    const Event* e = Find("EndDetect", 1, r.speed);
    ASSERT_TRUE(s && e);
    EXPECT_FALSE(e->ok);
    // Measures the wait in the running scan as well, so the static functions and the timer cannot
    // drift apart.
    EXPECT_EQ(e->at - s->at, static_cast<uint64_t>(r.wait));
    // Each wait covers the probe, a 15-byte answer and the 200 ms the port
    // object may take to signal the answer's end.
    EXPECT_GE(r.wait, adtest::LineTimeMs(8 + 15, r.speed) + 200);
  }
}

struct CreditCase {
  int32_t speed;
  int turnaroundMs;
};
void PrintTo(const CreditCase& c, std::ostream* os) { *os << c.speed << " bit/s, turnaround " << c.turnaroundMs << " ms"; }

class CreditTest : public EngineTest, public ::testing::WithParamInterface<CreditCase> {};

// The module sits on port 3 behind two ports that open but stay silent, so many attempts run out
// first. An answer credited one step late or early would show up as a wrong port or speed.
TEST_P(CreditTest, AnswerIsCreditedToThePortAndSpeedItCameAt) {
  sio.usable = {1, 2, 3};
  FakeModule module(clock, sio, comm);
  module.port = 3;
  module.baud = GetParam().speed;
  module.turnaroundMs = GetParam().turnaroundMs;
  engine->StartAutoDetect();
  RunToEnd();
  ASSERT_EQ(Count("RecvData"), 1);
  EXPECT_EQ(module.delivered, 1);
  ASSERT_GE(events.size(), 4u);
  const size_t n = events.size();
  EXPECT_EQ(adtest::Describe(events[n - 4]), "StartDetect(3," + std::to_string(GetParam().speed) + ")");
  EXPECT_EQ(events[n - 3].kind, "RecvData");
  EXPECT_EQ(events[n - 3].port, 3);
  EXPECT_EQ(events[n - 3].baud, GetParam().speed);
  EXPECT_EQ(events[n - 3].data, module.answer);
  EXPECT_EQ(adtest::Describe(events[n - 2]), "EndDetect(3," + std::to_string(GetParam().speed) + ",ok)");
  EXPECT_EQ(events[n - 1].kind, "AllOK");
  // All events before the last four belong to silent attempts. Written as i + 4 < n so that
  // nothing is subtracted from an unsigned size.
  for (size_t i = 0; i + 4 < n; ++i)
    if (events[i].kind == "EndDetect") {
      EXPECT_FALSE(events[i].ok) << adtest::Describe(events[i]);
    }
}

// Ten speeds with two turnarounds make twenty cases. 56000 is skipped because the module could not
// be asked at it.
std::vector<CreditCase> CreditCases() {
  std::vector<CreditCase> out;
  for (int32_t s : kSpeeds) {
    if (s == 56000) continue;
    out.push_back({s, 0});
    out.push_back({s, 50});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Speeds, CreditTest, ::testing::ValuesIn(CreditCases()),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores and must differ,
                           // so both values go into the name.
                           return std::to_string(info.param.speed) + "_turnaround" +
                                  std::to_string(info.param.turnaroundMs);
                         });

TEST_F(EngineTest, LateBytesOfAnEarlierAttemptAreNotTakenForTheNextOnesAnswer) {
  sio.usable = {1};
  FakeModule module(clock, sio, comm);
  module.baud = 600;
  // Noise read by the last poll of the 300 bit/s attempt (written at 300, wait
  // 1200 ms): its end would be signalled during the 600 bit/s attempt.
  auto noise = clock.createTimer();
  QObject::connect(noise.get(), &platform::WindowTimer::tick, [&] {
    // Switches itself off so that the noise comes once.
    noise->setEnabled(false);
    sio.feed({0xAA, 0xBB});
  });
  // At 1440 ms, 60 ms before the 300 bit/s wait runs out at 1500. The next attempt starts at 1510,
  // so a late end signal would fall into it.
  noise->setInterval(300 + 1140);
  noise->setEnabled(true);
  engine->StartAutoDetect();
  RunToEnd();
  EXPECT_THAT(Described(), ElementsAre("StartDetect(1,300)", "EndDetect(1,300,-)", "StartDetect(1,600)", "RecvData",
                                       "EndDetect(1,600,ok)", "AllOK"));
  // Neither the bytes AA BB nor their end signal may reach the 600 bit/s attempt; the data is the
  // module's answer alone.
  EXPECT_EQ(events[3].data, module.answer);
}

TEST_F(EngineTest, EndOfFrameBeforeTheFirstAttemptIsIgnored) {
  sio.usable = {1, 5};
  FakeModule module(clock, sio, comm);
  module.baud = 300;
  // The user's port had bytes in flight when the scan started.
  ASSERT_EQ(comm.OpenComm(5, 9600, 0, 0), 0);
  sio.feed({0x11, 0x22, 0x33});
  // Long enough for the bytes to be read but not for their end to be signalled, so that signal is
  // still due when the scan is set up.
  clock.advance(50);
  ASSERT_EQ(comm.DataLen(), 3);
  std::vector<uint64_t> onCommAt;
  QObject::connect(&comm, &cComm::OnComm, [&] { onCommAt.push_back(clock.elapsed()); });
  // Second InitComm on the same engine, after the one in SetUp. It closes the user's port, and the
  // single RecvData below shows that the answer is not reported twice.
  engine->InitComm(&comm, engineTimer.get(), Module1::WithCRC({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}));
  EXPECT_FALSE(comm.PortOpen());
  // The clock has already moved, so times are counted from here and not from zero.
  const uint64_t started = clock.elapsed();
  engine->StartAutoDetect();
  RunToEnd();
  ASSERT_FALSE(onCommAt.empty());
  EXPECT_LT(onCommAt[0], started + 300);  // signalled before the first attempt
  EXPECT_THAT(Described(), ElementsAre("StartDetect(1,300)", "RecvData", "EndDetect(1,300,ok)", "AllOK"));
  EXPECT_EQ(events[0].at, started + 300);
  EXPECT_EQ(events[1].data, module.answer);
}

TEST_F(EngineTest, CodecMembersAreTheCodecs) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(engine->GetByteArrForHexString("00 03 00 00 00 05", " ", bytes));
  // The text gives six bytes; room for the CRC is needed first, because GetCRC writes its two
  // bytes through references into the same vector.
  bytes.resize(8);
  engine->GetCRC(bytes, 6, bytes[6], bytes[7]);
  EXPECT_EQ(engine->GetHEXString(bytes), "00 03 00 00 00 05 84 18");
  EXPECT_TRUE(engine->CheckCRC(bytes, 8));
  // One flipped bit in the last CRC byte (0x18 to 0x19) must be enough to fail the check.
  bytes[7] ^= 1;
  EXPECT_FALSE(engine->CheckCRC(bytes, 8));
  EXPECT_EQ(engine->baudrateList(), kSpeeds);
}

TEST_F(EngineTest, FinishedEngineLeavesTheUsersPortAlone) {
  sio.usable = {1, 2};
  FakeModule module(clock, sio, comm);
  module.baud = 300;
  engine->StartAutoDetect();
  RunToEnd();
  ASSERT_EQ(Count("RecvData"), 1);
  // The owner keeps the engine; the user opens a port and a reply comes.
  ASSERT_EQ(comm.OpenComm(2, 9600, 0, 0), 0);
  sio.feed({0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07});
  clock.advance(1000);
  EXPECT_EQ(Count("RecvData"), 1);
  EXPECT_TRUE(comm.PortOpen());
  // The seven bytes are still in the port object's buffer: a finished engine neither takes them
  // nor closes the port.
  EXPECT_EQ(comm.DataLen(), 7);
}

TEST_F(EngineTest, OwnerMayDeleteTheEngineInsideAllOK) {
  sio.usable = {1};
  FakeModule module(clock, sio, comm);
  module.baud = 300;
  // Connected after the recorder of SetUp. Qt calls slots in the order they were connected, so
  // AllOK is in the list before the engine goes, and RunToEnd can see that it finished.
  QObject::connect(engine.get(), &cAutoComm::AllOK, [this] { engine.reset(); });
  engine->StartAutoDetect();
  RunToEnd();
  EXPECT_EQ(engine, nullptr);
  // The timer is no longer the engine's: ticks reach nobody.
  engineTimer->setEnabled(true);
  clock.advance(1000);
  EXPECT_EQ(Count("AllOK"), 1);
}

TEST_F(EngineTest, PortObjectGoneMidScanIsHandledAsPortsThatDoNotOpen) {
  sio.usable = {1};
  auto comm2 = std::make_unique<cComm>(sio, clock);
  comm2->InitObject(pollTimer.get());
  // Moves the engine to a second port object on the same serial layer. The recorder still asks the
  // fixture's own comm whether the port is open, so that flag says nothing in this test.
  engine->InitComm(comm2.get(), engineTimer.get(), Module1::WithCRC({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}));
  engine->StartAutoDetect();
  clock.advance(300);
  ASSERT_EQ(Count("StartDetect"), 1);
  // Destroyed while the engine waits for the answer to its first probe. The scan must still run
  // through the remaining ports and finish with AllOK.
  comm2.reset();
  RunToEnd();
  EXPECT_EQ(events.back().kind, "AllOK");
  EXPECT_EQ(engine->ComPort(), 17);
}

}  // namespace
