#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/ModuleMap.h"

// The trend's data, apart from any chart: per channel a ring of the newest
// samples and coarser rings of older ones, so memory stays bounded however
// long the monitor runs and a long window is drawn from few points.
namespace monitor {

// Time in ms on the monitor's own axis (the unwrapped tick count); value in
// degrees, NaN for a gap (failed read, fault, channel off): never drawn.
struct TrendPoint {
  int64_t ms = 0;
  float value = NAN;
  bool gap() const { return std::isnan(value); }
};

// One channel. Level 0 holds the newest `perLevel` samples as they came;
// each further level holds buckets that stand for two buckets of the level
// below: the lowest and the highest valid sample they cover, each with the
// times it first and last occurred (a gap when every sample is one), so
// level n spans perLevel * 2^n samples. A query gives a bucket as its lowest
// and highest sample in time order, each where the module sent it, the
// earlier one at its last time before the later one: no value is made up,
// and a step from one reading to the next stays a step. Memory grows with
// the levels in use, at most levels * perLevel buckets.
class ChannelHistory {
 public:
  // The chart draws at most 320 points a channel (TrendView::kMaxPoints),
  // two a bucket above level 0: a level is never drawn with more than 320
  // buckets, so more would only cost memory. 20 levels reach back 320 * 2^19
  // samples (15 days at "尽快" at 115200 bit/s); 5.7 MB for 16 channels at
  // most, and each doubling of the run adds at most 0.3 MB until then.
  static constexpr size_t kPerLevel = 320;
  static constexpr int kLevels = 20;
  explicit ChannelHistory(size_t perLevel = kPerLevel, int levels = kLevels);

  // Samples in time order (ms not decreasing).
  void add(int64_t ms, float value);
  void clear();

  // Points with ms >= fromMs, oldest first, at most about `maxPoints`: the
  // finest level that reaches back to fromMs with no more points than that
  // (two a bucket above level 0), with the newest finer points after it so
  // the line ends at the last sample.
  void query(int64_t fromMs, size_t maxPoints, std::vector<TrendPoint>& out) const;

  size_t samples() const { return samples_; }
  // Buckets held over all levels.
  size_t points() const;
  int levelsInUse() const { return static_cast<int>(levels_.size()); }
  // Time of the first sample ever added (since the last clear); 0 when none.
  int64_t firstMs() const { return firstMs_; }

 private:
  // Samples `startMs`..`endMs`; lo/hi NaN when all were gaps.
  struct Bucket {
    int64_t startMs = 0, endMs = 0;
    float lo = NAN, hi = NAN;
    int64_t loFirst = 0, loLast = 0, hiFirst = 0, hiLast = 0;
    bool gap() const { return std::isnan(lo); }
  };
  static Bucket merge(const Bucket& a, const Bucket& b);
  // The points a bucket is drawn as (one or two), appended in time order.
  static void pointsOf(const Bucket& b, bool sample, std::vector<TrendPoint>& out);
  struct Level {
    std::vector<Bucket> ring;  // grows to perLevel, then wraps
    size_t head = 0;           // index of the oldest bucket once full
    bool dropped = false;      // buckets have fallen out
    int64_t endMs = 0;         // time of the last sample the newest bucket covers
    // Half of the next bucket of the level above.
    bool havePending = false;
    Bucket pending;
    size_t size() const { return ring.size(); }
    const Bucket& at(size_t i) const;  // 0 = oldest
  };
  void push(size_t level, const Bucket& b);
  // First index whose bucket starts at or after fromMs.
  static size_t lowerBound(const Level& l, int64_t fromMs);

  size_t perLevel_;
  size_t maxLevels_;
  std::vector<Level> levels_;
  size_t samples_ = 0;
  int64_t firstMs_ = 0;
};

// The 16 channels of one connection.
class TrendHistory {
 public:
  explicit TrendHistory(size_t perLevel = ChannelHistory::kPerLevel, int levels = ChannelHistory::kLevels);
  // One polling cycle: 16 values (NaN for a gap) stamped `ms`.
  void addCycle(int64_t ms, const std::array<float, module::kChannels>& values);
  // A failed cycle: a gap on every channel.
  void addGap(int64_t ms);
  void clear();
  const ChannelHistory& channel(int ch) const { return channels_[static_cast<size_t>(ch)]; }
  int64_t lastMs() const { return lastMs_; }
  size_t cycles() const { return cycles_; }

 private:
  std::array<ChannelHistory, module::kChannels> channels_;
  int64_t lastMs_ = 0;
  size_t cycles_ = 0;
};

}  // namespace monitor
