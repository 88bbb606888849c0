// The stations of one speed asked one by one on the fake line and the manual
// clock: what an absent station costs once the time-out is learned, and that
// a station slower than the learned time-out is still found.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "modbus/Framing.h"
#include "module/StationSweep.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

namespace {

using modbus::Status;

// 9600 8N1: a character 1042 us, an 8-byte request 8334 us on the line, the
// module's least before its first byte 3646 + 1042 us, a learned margin of
// one character (1042 us); the default time-out 54688 us.
constexpr int64_t kRequestUs = 8334, kMarginUs = 1042, kDefaultUs = 54688;

struct SweepCase {
  const char* name;
  std::map<int, int64_t> firstByteUs;  // station: its first byte after the request's end
  int noiseAt;                         // a burst of garbage at this station's first attempt; 0: none
  int timeoutMs;                       // > 0: given, nothing learned
  std::vector<std::pair<int, bool>> found;  // station, asked again
  int64_t learnedUs;                   // the time-out in force at the end (what it learned from)
  int64_t absentCostUs;                // upper bound of request to request at stations 9, 10, 11
};

const SweepCase kCases[] = {
    {"prompt stations: each absent one costs its request and the learned time-out",
     {{1, 5000}, {4, 6000}}, 0, 0, {{1, false}, {4, false}}, 6000 + kMarginUs, kRequestUs + 6000 + kMarginUs + 2100},
    {"a station slower than the learned time-out: found when asked again, the time-out grows",
     {{1, 5000}, {5, 20000}}, 0, 0, {{1, false}, {5, true}}, 20000 + kMarginUs, kRequestUs + 20000 + kMarginUs + 2100},
    {"a reply that shows only stations later: every station that timed out since is asked again",
     {{1, 5000}, {4, 40000}}, 0, 0, {{1, false}, {4, true}}, 40000 + kMarginUs, kRequestUs + 40000 + kMarginUs + 2100},
    {"the last station slower than the learned time-out: found when asked again at the end",
     {{1, 5000}, {12, 20000}}, 0, 0, {{1, false}, {12, true}}, 20000 + kMarginUs, kRequestUs + 5000 + kMarginUs + 2100},
    {"a reply so late that it shows only while the end is listened to: asked again",
     {{1, 5000}, {11, 40000}}, 0, 0, {{1, false}, {11, true}}, 40000 + kMarginUs, kRequestUs + 5000 + kMarginUs + 2100},
    {"noise where no station is late: asked again, nothing found that is not there",
     {{1, 5000}}, 6, 0, {{1, false}}, 5000 + kMarginUs, kRequestUs + 5000 + kMarginUs + 2100},
    {"a time-out given: kept, and a slower station is not asked again",
     {{1, 5000}, {5, 20000}}, 0, 10, {{1, false}}, 10000, kRequestUs + 10000 + 1100},
    {"nobody answers: the default time-out throughout", {}, 0, 0, {}, kDefaultUs, kRequestUs + kDefaultUs + 1100},
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class Sweep : public ::testing::TestWithParam<SweepCase> {};

modbus::Bytes identityReply(uint8_t station) {
  modbus::Bytes r = {station, 0x03, 0x0A, 0x51, 0x56, 0x36, 0x34, 0x4B, 0x00, 0x01, 0x00, 0x00, 0x10};
  const uint16_t crc = modbus::crc16(r);
  r.push_back(static_cast<uint8_t>(crc & 0xFF));
  r.push_back(static_cast<uint8_t>(crc >> 8));
  return r;
}

TEST_P(Sweep, FindsEveryStationAtTheCostOfTheLearnedTimeOut) {
  const SweepCase& c = GetParam();
  testsupport::FakeSerialLayer fake;
  testsupport::ManualLineClock clock;
  fake.usable = {3};
  modbus::RtuMaster master(fake, clock, 3);
  ASSERT_TRUE(master.open({.baud = 9600}).ok());
  // As scan sets it: silence not asked again, a garbled answer is.
  master.setOptions({.timeoutMs = c.timeoutMs, .learnTimeOut = c.timeoutMs == 0, .retryNoAnswer = false});
  std::vector<std::pair<int, int64_t>> writes;  // station, when written
  bool noiseSent = false;
  fake.onWrite = [&](int, const std::vector<uint8_t>& req) {
    writes.emplace_back(req[0], clock.nowUs());
    if (req[0] == c.noiseAt && !noiseSent) {
      noiseSent = true;
      clock.after(kRequestUs + 6000, [&] { fake.feed({0x5A, 0x17, 0xC3, 0x00, 0x91}); });
    }
    const auto it = c.firstByteUs.find(req[0]);
    if (it == c.firstByteUs.end()) return;
    clock.after(kRequestUs + it->second, [&fake, b = identityReply(req[0])] { fake.feed(b); });
  };

  module::StationSweep sweep(master, clock, c.timeoutMs == 0);
  std::vector<std::pair<int, bool>> found;
  for (int st = 1; st <= 12; ++st)
    for (const auto& a : sweep.ask(st, st == 12)) {
      ASSERT_TRUE(a.registers.ok()) << a.station << ": " << modbus::describe(a.registers.error());
      EXPECT_EQ((*a.registers)[0], 0x5156);
      found.emplace_back(a.station, a.askedAgain);
    }
  EXPECT_EQ(found, c.found);
  // The master may see a first byte up to a character late.
  EXPECT_GE(master.firstByteTimeoutUs(), c.learnedUs);
  EXPECT_LE(master.firstByteTimeoutUs(), c.learnedUs + 1042);
  // Every station asked; 9, 10 and 11, past any asking again in the middle,
  // first asked at the cost given.
  std::map<int, std::vector<int64_t>> asked;
  for (const auto& [st, at] : writes) asked[st].push_back(at);
  for (int st = 1; st <= 12; ++st) EXPECT_FALSE(asked[st].empty()) << st;
  for (int st = 9; st <= 10; ++st) {
    ASSERT_FALSE(asked[st + 1].empty());
    EXPECT_LE(asked[st + 1].front() - asked[st].front(), c.absentCostUs) << "station " << st;
  }
  // Closed, the line is left silent: no reply still to come.
  master.close();
  EXPECT_EQ(clock.pendingActions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sweep, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p && n.size() < 40; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
  return n + std::to_string(info.index);
});

}  // namespace
