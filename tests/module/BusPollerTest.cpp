// Round-robin and back-off of several stations on one line, on the manual
// clock: a fake bus behind the fake serial layer answers each station from
// its own registers, and stations can be made silent or refuse.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "modbus/Framing.h"
#include "module/BusPoller.h"
#include "module/StationList.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

using modbus::Status;
using namespace module;

namespace {

// Stations with 16 temperature registers each. A silent station hears and
// says nothing; a refusing one answers exception 02.
class FakeBus {
 public:
  // Replies come `replyUs` after the request, as on a line.
  static constexpr int64_t kReplyUs = 4'000;
  FakeBus(testsupport::FakeSerialLayer& layer, testsupport::ManualLineClock& clock) : layer_(layer), clock_(clock) {
    layer_.onWrite = [this](int, const std::vector<uint8_t>& q) { answer(q); };
  }
  void add(uint8_t station, int16_t base) {
    for (int i = 0; i < kChannels; ++i) temps[station][i] = static_cast<int16_t>(base + i);
  }
  std::map<uint8_t, std::array<int16_t, kChannels>> temps;
  std::map<uint8_t, std::array<uint16_t, kChannels>> enables;  // all on when absent
  std::set<uint8_t> silent, refusing, enablesRefused;
  int enableReads = 0, typeReads = 0;
  // Every station's type code (CH16's is one more): the station number.
  static uint16_t typeCodeOf(uint8_t station) { return station; }
  std::vector<uint8_t> asked;  // station of every request

 private:
  void reply(std::vector<uint8_t> b) {
    const uint16_t crc = modbus::crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    clock_.after(kReplyUs, [this, b] { layer_.feed(b); });
  }
  void answer(const std::vector<uint8_t>& q) {
    const uint8_t st = q[0];
    asked.push_back(st);
    if (!temps.count(st) || silent.count(st)) return;
    if (refusing.count(st)) return reply({st, 0x83, 0x02});
    std::vector<uint8_t> out{st, 0x03, 2 * kChannels};
    if ((q[2] << 8 | q[3]) == 0x00DC) {
      ++typeReads;
      for (int i = 0; i < kChannels; ++i) {
        const uint16_t v = static_cast<uint16_t>(typeCodeOf(st) + (i == 15 ? 1 : 0));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v & 0xFF));
      }
      return reply(out);
    }
    if ((q[2] << 8 | q[3]) == 0x0258) {
      ++enableReads;
      if (enablesRefused.count(st)) return reply({st, 0x83, 0x02});
      std::array<uint16_t, kChannels> on;
      on.fill(1);
      if (enables.count(st)) on = enables[st];
      for (uint16_t v : on) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v & 0xFF));
      }
      return reply(out);
    }
    for (int16_t t : temps[st]) {
      out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(t) >> 8));
      out.push_back(static_cast<uint8_t>(t & 0xFF));
    }
    reply(out);
  }
  testsupport::FakeSerialLayer& layer_;
  testsupport::ManualLineClock& clock_;
};

class Poller : public ::testing::Test {
 protected:
  // The round-robin alone: no enables or types between the readings.
  static constexpr Backoff kScheduleOnly{.enablesEveryUs = 0};
  static constexpr int64_t kTimeoutUs = 100'000;
  void SetUp() override {
    layer.usable = {1};
    ASSERT_TRUE(master.open({.baud = 115200}).ok());
    master.setOptions({.timeoutMs = kTimeoutUs / 1000, .retries = 0});
    bus.add(1, 100);
    bus.add(5, 500);
    bus.add(9, -90);
  }
  // Cycles on a period's grid, as qv64k-cli log runs them; which cycles
  // polled `station`, with the clock at each of its reads.
  std::vector<std::pair<uint64_t, int64_t>> run(BusPoller& p, int cycles, int station, int64_t periodUs) {
    std::vector<std::pair<uint64_t, int64_t>> tries;
    int64_t next = clock.nowUs();
    for (int i = 0; i < cycles; ++i) {
      for (const StationReading& r : p.runCycle())
        if (r.station == station) tries.emplace_back(r.cycle, r.atUs);
      next += periodUs;
      while (next <= clock.nowUs()) next += periodUs;
      clock.advance(next - clock.nowUs());
    }
    return tries;
  }

  testsupport::FakeSerialLayer layer;
  testsupport::ManualLineClock clock;
  modbus::RtuMaster master{layer, clock, 1};
  FakeBus bus{layer, clock};
};

TEST_F(Poller, ReadsEachStationOncePerCycleInListOrderWithItsOwnValues) {
  BusPoller p(master, clock, {9, 1, 5}, kScheduleOnly);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    const auto got = p.runCycle();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].station, 9);
    EXPECT_EQ(got[1].station, 1);
    EXPECT_EQ(got[2].station, 5);
    for (const auto& r : got) {
      ASSERT_TRUE(r.ok()) << modbus::describe(r.error);
      EXPECT_EQ(r.cycle, static_cast<uint64_t>(cycle));
      for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(r.temps[ch].tenths, bus.temps[r.station][ch]);
    }
  }
  EXPECT_EQ(bus.asked, (std::vector<uint8_t>{9, 1, 5, 9, 1, 5, 9, 1, 5}));
  for (int st : {1, 5, 9}) {
    const StationLink* l = p.link(st);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->state, StationState::Ok);
    EXPECT_EQ(l->stats.requests, 3u);
    EXPECT_EQ(l->stats.replies, 3u);
    EXPECT_EQ(l->stats.roundTrip.count(), 3u);
    EXPECT_GE(l->stats.roundTrip.minUs(), FakeBus::kReplyUs);
  }
  EXPECT_EQ(p.lineStats().requests, 9u);
  EXPECT_EQ(p.link(2), nullptr);
}

TEST_F(Poller, SilentStationBacksOffByCyclesThenBySecondsAndComesBack) {
  const Backoff b{.quickTries = 2, .everyCycles = 3, .slowUs = 2'000'000, .enablesEveryUs = 0};
  BusPoller p(master, clock, {1, 5, 9}, b);
  bus.silent = {5};
  const int64_t period = 200'000;
  const auto tries = run(p, 40, 5, period);
  ASSERT_GE(tries.size(), 5u);
  // Every few cycles while the failures are few...
  EXPECT_EQ(tries[0].first, 1u);
  EXPECT_EQ(tries[1].first, 4u);
  EXPECT_EQ(tries[2].first, 7u);
  // ...then no sooner than the slow back-off, and when it is due, at once.
  for (size_t i = 3; i < tries.size(); ++i) {
    EXPECT_GE(tries[i].second - tries[i - 1].second, b.slowUs) << "try " << i;
    EXPECT_LT(tries[i].second - tries[i - 1].second, b.slowUs + 2 * period + kTimeoutUs) << "try " << i;
  }
  // The others were read in every one of the 40 cycles, and the silent one
  // cost the line one time-out per try, no more.
  EXPECT_EQ(p.link(1)->good, 40u);
  EXPECT_EQ(p.link(9)->good, 40u);
  const StationLink& five = *p.link(5);
  EXPECT_EQ(five.state, StationState::NoAnswer);
  EXPECT_TRUE(five.backingOff());
  EXPECT_EQ(five.stats.timeouts, tries.size());
  EXPECT_EQ(p.lineStats().timeouts, tries.size());
  EXPECT_EQ(five.skipped + five.reads, 40u);
  ASSERT_TRUE(five.failingSinceUs.has_value());
  EXPECT_EQ(*five.failingSinceUs, tries[0].second);
  EXPECT_EQ(five.lastError.status, Status::NoAnswer);

  // Back on the line: read at its next try, then every cycle again.
  bus.silent.clear();
  const auto back = run(p, 30, 5, period);
  ASSERT_GE(back.size(), 10u);
  for (size_t i = 2; i < back.size(); ++i) EXPECT_EQ(back[i].first, back[i - 1].first + 1);
  EXPECT_EQ(p.link(5)->state, StationState::Ok);
  EXPECT_FALSE(p.link(5)->failingSinceUs.has_value());
  EXPECT_EQ(p.link(5)->failuresInRow, 0);
}

TEST_F(Poller, AsFastAsPossibleTheSilentStationCostsAtMostOneTimeOutPerBackOff) {
  BusPoller p(master, clock, {1, 5, 9}, kScheduleOnly);
  bus.silent = {5};
  const int64_t start = clock.nowUs();
  while (clock.nowUs() - start < 60'000'000) p.runCycle();
  const uint64_t quick = static_cast<uint64_t>(p.backoff().quickTries);
  const uint64_t slowTries = p.link(5)->stats.timeouts - quick;
  // At most one try per slow back-off period in a minute (plus the first).
  EXPECT_LE(slowTries, 60'000'000 / p.backoff().slowUs + 1);
  EXPECT_GE(slowTries, 60'000'000 / p.backoff().slowUs - 1);
  EXPECT_GT(p.link(1)->good, 1000u);
  EXPECT_EQ(p.link(1)->good, p.link(9)->good);
}

TEST_F(Poller, WhenEveryStationIsSilentEachCycleTriesThemAll) {
  BusPoller p(master, clock, {1, 5}, kScheduleOnly);
  bus.silent = {1, 5};
  for (int i = 0; i < 10; ++i) {
    const auto got = p.runCycle();
    ASSERT_EQ(got.size(), 2u) << "cycle " << i + 1;
    EXPECT_EQ(got[0].error.status, Status::NoAnswer);
  }
  // Each cycle waited out its time-outs: the clock moved, nothing spun.
  EXPECT_GE(clock.nowUs() - 1'000'000, 20 * kTimeoutUs);
}

TEST_F(Poller, ARefusingStationIsPolledEveryCycleAndReportedAsException) {
  BusPoller p(master, clock, {1, 5}, kScheduleOnly);
  bus.refusing = {5};
  for (int i = 0; i < 5; ++i) {
    const auto got = p.runCycle();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].error.status, Status::Exception);
    EXPECT_EQ(got[1].error.exceptionCode, 2);
  }
  EXPECT_EQ(p.link(5)->state, StationState::Exception);
  EXPECT_FALSE(p.link(5)->backingOff());
  EXPECT_EQ(p.link(5)->stats.exceptions, 5u);
  EXPECT_EQ(p.link(5)->good, 0u);
}

TEST_F(Poller, APortFailureEndsTheCycleAndLeavesTheSchedule) {
  BusPoller p(master, clock, {1, 5, 9}, kScheduleOnly);
  ASSERT_EQ(p.runCycle().size(), 3u);
  layer.results["sio_write"] = -1;
  const auto got = p.runCycle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error.status, Status::PortError);
  EXPECT_EQ(p.link(1)->state, StationState::Ok);
  EXPECT_FALSE(p.link(1)->backingOff());
  layer.results.erase("sio_write");
  EXPECT_EQ(p.runCycle().size(), 3u);
}

TEST_F(Poller, EnablesAreReadAfterAFirstAnswerAndAgainWhenDue) {
  BusPoller p(master, clock, {1, 5});  // enables and types every minute, by default
  bus.enables[5].fill(1);
  bus.enables[5][6] = 0;  // CH7 of station 5 off
  bus.silent = {1};
  auto got = p.runCycle();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].error.status, Status::NoAnswer);
  ASSERT_TRUE(got[1].ok());
  EXPECT_FALSE(got[1].enabled[6]);
  EXPECT_TRUE(got[1].enabled[5]);
  EXPECT_EQ(bus.enableReads, 1) << "a silent station costs no enables read";
  EXPECT_EQ(bus.typeReads, 1);
  ASSERT_TRUE(got[1].types);
  EXPECT_EQ((*got[1].types)[0], 5);
  EXPECT_EQ((*got[1].types)[15], 6);
  EXPECT_FALSE(got[0].types) << "never read from the silent station";
  // Not again within the minute...
  for (int i = 0; i < 5; ++i) p.runCycle();
  EXPECT_EQ(bus.enableReads, 1);
  // ...then once more, and CH7 is back on.
  bus.enables[5][6] = 1;
  clock.advance(60'000'000);
  got = p.runCycle();
  EXPECT_EQ(bus.enableReads, 2);
  EXPECT_TRUE(got.back().enabled[6]);
  EXPECT_EQ(bus.typeReads, 2);
  EXPECT_EQ(p.link(5)->stats.requests, 11u) << "7 readings, 2 enables and 2 types reads";

  // Station 1 answers, but its enables cannot be read: no good reading.
  bus.silent.clear();
  bus.enablesRefused = {1};
  std::optional<StationReading> one;
  for (int i = 0; i < 20 && !one; ++i)  // its back-off first
    for (const StationReading& r : p.runCycle())
      if (r.station == 1) one = r;
  ASSERT_TRUE(one);
  EXPECT_EQ(one->error.status, Status::Exception);
  EXPECT_EQ(p.link(1)->good, 0u);
}

// A write that may have changed a station's channels (through the service):
// its next reading reads types and enables again, not a minute on.
TEST_F(Poller, AStationWhoseChannelsChangedReadsThemAgainWithItsNextReading) {
  BusPoller p(master, clock, {5});
  bus.enables[5].fill(1);
  p.runCycle();
  ASSERT_EQ(bus.enableReads, 1);
  bus.enables[5][2] = 0;  // CH3 switched off by another client
  EXPECT_TRUE(p.runCycle().back().enabled[2]) << "not known yet";
  p.channelsChanged(5);
  const auto got = p.runCycle();
  EXPECT_EQ(bus.enableReads, 2);
  EXPECT_EQ(bus.typeReads, 2);
  ASSERT_TRUE(got.back().ok());
  EXPECT_FALSE(got.back().enabled[2]);
}

// The adapter is pulled while three stations are polled every 200 ms: every
// due reading fails at once with the line's error, the port is tried again
// after 1 s, 2 s, 4 s... at most 30 s, and the readings come back by
// themselves when it opens.
TEST_F(Poller, LineThatDropsIsReopenedWithBackoffAndEveryMissedReadingIsReported) {
  BusPoller p(master, clock, {1, 5, 9}, kScheduleOnly, {.reopen = true});
  const int64_t period = 200'000;
  int64_t next = clock.nowUs();
  auto cycle = [&] {
    const auto got = p.runCycle();
    next += period;
    while (next <= clock.nowUs()) next += period;
    clock.advance(next - clock.nowUs());
    return got;
  };
  for (const StationReading& r : cycle()) ASSERT_TRUE(r.ok()) << modbus::describe(r.error);

  layer.usable.clear();
  layer.open.clear();  // reads now fail: the device is gone
  const int64_t downAt = clock.nowUs();
  std::vector<int64_t> opens;  // when each open was tried, after the drop
  size_t seenOpens = static_cast<size_t>(layer.count("sio_open"));
  uint64_t failed = 0;
  while (clock.nowUs() - downAt < 100'000'000) {
    const auto got = cycle();
    ASSERT_EQ(got.size(), 3u) << "no station is left out of a cycle while the line is down";
    for (const StationReading& r : got) {
      EXPECT_EQ(r.error.status, Status::PortError);
      ++failed;
    }
    if (static_cast<size_t>(layer.count("sio_open")) > seenOpens) {
      opens.push_back(clock.nowUs() - period - downAt);
      seenOpens = static_cast<size_t>(layer.count("sio_open"));
    }
    EXPECT_TRUE(p.lineDown());
  }
  // Tried at 1, 3, 7, 15, 31, 61 and 91 s after the drop (each on the
  // first cycle at or after its time).
  const std::vector<int64_t> want = {1, 3, 7, 15, 31, 61, 91};
  ASSERT_EQ(opens.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_GE(opens[i], want[i] * 1'000'000) << i;
    EXPECT_LT(opens[i], want[i] * 1'000'000 + period) << i;
  }
  EXPECT_EQ(failed, 3 * 500u) << "one failed reading per station and cycle, 100 s at 200 ms";
  EXPECT_GE(p.link(5)->missed, 499u);
  EXPECT_EQ(p.link(5)->state, StationState::Ok) << "a station is not blamed for the line";
  EXPECT_EQ(p.reopens(), 0u);

  layer.usable = {1};  // plugged in again
  bool back = false;
  for (int i = 0; i < 30 * 5 + 1 && !back; ++i) {
    const auto got = cycle();
    back = !got.empty() && got.front().ok();
    if (back)
      for (const StationReading& r : got) {
        ASSERT_TRUE(r.ok()) << modbus::describe(r.error);
        EXPECT_EQ(r.temps[0].tenths, bus.temps[r.station][0]);
      }
  }
  EXPECT_TRUE(back);
  EXPECT_FALSE(p.lineDown());
  EXPECT_EQ(p.reopens(), 1u);
}

TEST(StationList, ParsesListsAndRangesAndNamesTheBadPart) {
  struct Case {
    const char* text;
    std::vector<int> want;  // empty: an error naming `bad`
    const char* bad;
  };
  const Case cases[] = {
      {"1,5,9", {1, 5, 9}, ""},
      {"1-4, 9", {1, 2, 3, 4, 9}, ""},
      {" 9,1,9,1-2 ", {9, 1, 2}, ""},
      {"247", {247}, ""},
      {"", {}, "empty"},
      {"0", {}, "\"0\""},
      {"248", {}, "\"248\""},
      {"5-3", {}, "\"5-3\""},
      {"1,,2", {}, "\"\""},
      {"1-", {}, "\"1-\""},
      {"x", {}, "\"x\""},
      {"+3", {}, "\"+3\""},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto got = parseStationList(c.text, error);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.text;
      EXPECT_NE(error.find(c.bad), std::string::npos) << c.text << ": " << error;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << error;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  EXPECT_EQ(stationListText({1, 2, 3, 4, 9}), "1-4,9");
  EXPECT_EQ(stationListText({1, 2, 5, 6, 7, 20}), "1,2,5-7,20");
  EXPECT_EQ(stationListText({}), "");
}

}  // namespace
