// Time stamps: local time with the offset from UTC, in several zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "module/LocalTime.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Sets TZ for one test and puts the old value back.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    if (old) oldTz_ = old;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(LocalTimeTest, OffsetDateAndHourFollowTheZone) {
  struct Case {
    const char* tz;
    const char* seconds;  // isoTime
    const char* ms;       // isoTimeMs
    const char* local;    // localStampMs: the log's time and utc_offset_min
    const char* offset;
  };
  // 2026-12-31T23:15:02.123Z: east of UTC the date moves on to the new year.
  const auto t = system_clock::time_point(milliseconds(1798758902123));
  for (const Case& c : {
           Case{"UTC0", "2026-12-31T23:15:02+00:00", "2026-12-31T23:15:02.123+00:00", "2026-12-31T23:15:02.123", "0"},
           Case{"CST-8", "2027-01-01T07:15:02+08:00", "2027-01-01T07:15:02.123+08:00", "2027-01-01T07:15:02.123", "480"},
           Case{"EST+5", "2026-12-31T18:15:02-05:00", "2026-12-31T18:15:02.123-05:00", "2026-12-31T18:15:02.123", "-300"},
           Case{"IST-5:30", "2027-01-01T04:45:02+05:30", "2027-01-01T04:45:02.123+05:30", "2027-01-01T04:45:02.123", "330"},
           Case{"NST+3:30", "2026-12-31T19:45:02-03:30", "2026-12-31T19:45:02.123-03:30", "2026-12-31T19:45:02.123", "-210"},
       }) {
    zone(c.tz);
    EXPECT_EQ(module::isoTime(t), c.seconds) << c.tz;
    EXPECT_EQ(module::isoTimeMs(t), c.ms) << c.tz;
    const module::LocalStamp stamp = module::localStampMs(t);
    EXPECT_EQ(stamp.time, c.local) << c.tz;
    EXPECT_EQ(stamp.offset, c.offset) << c.tz;
  }
}

// Summer time: the offset is the one in force at that moment, not the zone's
// standard one.
TEST_F(LocalTimeTest, OffsetFollowsSummerTime) {
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2026-07-01T12:00:00Z and 2026-01-01T12:00:00Z.
  EXPECT_EQ(module::isoTime(system_clock::time_point(milliseconds(1782907200000))), "2026-07-01T14:00:00+02:00");
  EXPECT_EQ(module::isoTime(system_clock::time_point(milliseconds(1767268800000))), "2026-01-01T13:00:00+01:00");
}

// Before 1970 the milliseconds count down from the second before.
TEST_F(LocalTimeTest, MillisecondsBefore1970) {
  zone("UTC0");
  EXPECT_EQ(module::isoTimeMs(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999+00:00");
  EXPECT_EQ(module::isoTime(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59+00:00");
}

TEST_F(LocalTimeTest, NowHasTheFileForm) {
  const std::string s = module::isoTime(system_clock::now());
  EXPECT_TRUE(std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << s;
}

}  // namespace
