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
// each further level holds points that stand for two points of the level
// below (mean of the valid ones, a gap when both are gaps, placed midway
// between the first and last sample they cover), so level n spans
// perLevel * 2^n samples. Memory grows with the levels in use, at most
// levels * perLevel points.
class ChannelHistory {
 public:
  explicit ChannelHistory(size_t perLevel = 2048, int levels = 16);

  // Samples in time order (ms not decreasing).
  void add(int64_t ms, float value);
  void clear();

  // Points with ms >= fromMs, oldest first, at most about `maxPoints`: the
  // finest level that reaches back to fromMs with no more points than that,
  // with the newest finer points after it so the line ends at the last sample.
  void query(int64_t fromMs, size_t maxPoints, std::vector<TrendPoint>& out) const;

  size_t samples() const { return samples_; }
  // Points held over all levels.
  size_t points() const;
  int levelsInUse() const { return static_cast<int>(levels_.size()); }
  // Time of the first sample ever added (since the last clear); 0 when none.
  int64_t firstMs() const { return firstMs_; }

 private:
  struct Level {
    std::vector<TrendPoint> ring;  // grows to perLevel, then wraps
    size_t head = 0;               // index of the oldest point once full
    bool dropped = false;          // points have fallen out
    int64_t endMs = 0;             // time of the last sample the newest point covers
    // Half of the next point of the level above.
    bool havePending = false;
    TrendPoint pending;
    int64_t pendingStartMs = 0;
    size_t size() const { return ring.size(); }
    const TrendPoint& at(size_t i) const;  // 0 = oldest
  };
  void push(size_t level, TrendPoint p, int64_t startMs, int64_t endMs);
  // First index with ms >= fromMs.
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
  explicit TrendHistory(size_t perLevel = 2048, int levels = 16);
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
