// The trend's rings: bounded memory, thinned older points, gaps kept.
#include <gtest/gtest.h>

#include <cmath>

#include "monitor/TrendHistory.h"

namespace {

using monitor::ChannelHistory;
using monitor::TrendHistory;
using monitor::TrendPoint;

std::vector<TrendPoint> Query(const ChannelHistory& h, int64_t from, size_t maxPoints) {
  std::vector<TrendPoint> out;
  h.query(from, maxPoints, out);
  return out;
}

TEST(ChannelHistory, ShortRunIsReturnedSampleForSample) {
  ChannelHistory h(64, 8);
  for (int i = 0; i < 40; ++i) h.add(i * 1000, static_cast<float>(i));
  const auto all = Query(h, INT64_MIN, 100);
  ASSERT_EQ(all.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(all[static_cast<size_t>(i)].ms, i * 1000);
    EXPECT_FLOAT_EQ(all[static_cast<size_t>(i)].value, static_cast<float>(i));
  }
  const auto window = Query(h, 30'000, 100);  // the last ten seconds
  ASSERT_EQ(window.size(), 10u);
  EXPECT_EQ(window.front().ms, 30'000);
}

TEST(ChannelHistory, MemoryStaysBoundedAndLongWindowsAreThinned) {
  const size_t per = 256;
  const int levels = 12;
  ChannelHistory h(per, levels);
  const int64_t n = 24 * 3600;  // a day at 1 s
  for (int64_t i = 0; i < n; ++i) h.add(i * 1000, static_cast<float>(i % 100));
  EXPECT_LE(h.points(), per * static_cast<size_t>(levels));
  const auto all = Query(h, INT64_MIN, 300);
  ASSERT_FALSE(all.empty());
  EXPECT_LE(all.size(), 300u + static_cast<size_t>(levels));
  // Reaches back to the first hour and ends within minutes of the newest
  // sample (a coarse point sits midway in the time it covers).
  EXPECT_LT(all.front().ms, 3600 * 1000);
  EXPECT_GT(all.back().ms, (n - 1 - 300) * 1000);
  for (size_t i = 1; i < all.size(); ++i) ASSERT_LT(all[i - 1].ms, all[i].ms) << i;
  // The last minute is fine-grained: every sample.
  const auto minute = Query(h, (n - 60) * 1000, 300);
  EXPECT_EQ(minute.size(), 60u);
}

TEST(ChannelHistory, ThinnedBucketsAreTheirLowestAndHighestSampleInTimeOrder) {
  ChannelHistory h(4, 4);
  // Pairs (10, 20), (gap, 40), (gap, gap), (70, 50).
  const float v[] = {10, 20, NAN, 40, NAN, NAN, 70, 50};
  for (int i = 0; i < 8; ++i) h.add(i * 100, v[i]);
  const auto thin = Query(h, INT64_MIN, 8);
  ASSERT_EQ(thin.size(), 6u);
  const std::pair<int64_t, float> want[] = {{0, 10}, {100, 20}, {300, 40}, {400, NAN}, {600, 70}, {700, 50}};
  for (size_t i = 0; i < thin.size(); ++i) {
    EXPECT_EQ(thin[i].ms, want[i].first) << i;
    if (std::isnan(want[i].second)) {
      EXPECT_TRUE(thin[i].gap()) << i;
    } else {
      EXPECT_FLOAT_EQ(thin[i].value, want[i].second) << i;
    }
  }
}

// A burst at "尽快" (a sample every 30 ms) shown in the 10-minute window: the
// module's step from -1.5 to 12.3 stays a step between the two readings it
// lay between, the 12 s before it are drawn at -1.5, and no value other than
// the two it sent appears.
TEST(ChannelHistory, StepStaysAStepWhenThinned) {
  ChannelHistory h;  // the window's rings
  const int64_t period = 30, before = 12'000, after = 8'000;
  int64_t t = 0;
  // Minutes of steady readings first, so the burst is well inside the levels.
  for (; t < 280'000; t += period) h.add(t, -1.5f);
  const int64_t stepAt = t + before - (t + before) % period;
  for (; t < stepAt; t += period) h.add(t, -1.5f);
  for (; t < stepAt + after; t += period) h.add(t, 12.3f);
  const int64_t last = t - period;
  const auto pts = Query(h, last - 600'000, 320);
  ASSERT_GT(pts.size(), 4u);
  ASSERT_LE(pts.size(), 320u + 32u);
  int64_t lastLow = INT64_MIN, firstHigh = INT64_MAX;
  for (size_t i = 0; i < pts.size(); ++i) {
    ASSERT_FALSE(pts[i].gap()) << i;
    ASSERT_TRUE(pts[i].value == -1.5f || pts[i].value == 12.3f) << "made-up value " << pts[i].value << " at " << pts[i].ms;
    if (i) {
      ASSERT_LT(pts[i - 1].ms, pts[i].ms) << i;
    }
    if (pts[i].value == -1.5f) lastLow = std::max(lastLow, pts[i].ms);
    else firstHigh = std::min(firstHigh, pts[i].ms);
  }
  EXPECT_EQ(firstHigh, stepAt);
  EXPECT_EQ(lastLow, stepAt - period);
  EXPECT_LE(pts.front().ms, 5'000);  // the steady start is drawn from its beginning
  EXPECT_EQ(pts.back().ms, last);
}

TEST(ChannelHistory, GapStaysAGapNeverZero) {
  ChannelHistory h;
  h.add(0, 21.5f);
  h.add(1000, NAN);
  h.add(2000, 22.0f);
  const auto pts = Query(h, INT64_MIN, 100);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_TRUE(pts[1].gap());
  EXPECT_FALSE(pts[0].gap());
}

TEST(ChannelHistory, CoarseQueryEndsWithTheNewestFinePoints) {
  ChannelHistory h(8, 6);
  for (int i = 0; i < 37; ++i) h.add(i, static_cast<float>(i));
  const auto pts = Query(h, INT64_MIN, 8);
  ASSERT_FALSE(pts.empty());
  EXPECT_LE(pts.front().ms, 4);
  // Sample 36 is not in any thinned point yet: it comes from level 0 as it is.
  EXPECT_EQ(pts.back().ms, 36);
  EXPECT_FLOAT_EQ(pts.back().value, 36);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_LT(pts[i - 1].ms, pts[i].ms);
}

TEST(TrendHistory, FailedCycleIsAGapOnEveryChannel) {
  TrendHistory t(16, 4);
  std::array<float, 16> v{};
  v.fill(20.0f);
  t.addCycle(0, v);
  t.addGap(500);
  t.addCycle(1000, v);
  EXPECT_EQ(t.cycles(), 3u);
  EXPECT_EQ(t.lastMs(), 1000);
  for (int ch = 0; ch < 16; ++ch) {
    std::vector<TrendPoint> out;
    t.channel(ch).query(INT64_MIN, 10, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[1].gap());
  }
  t.clear();
  EXPECT_EQ(t.cycles(), 0u);
  EXPECT_EQ(t.channel(0).samples(), 0u);
}

}  // namespace
