/*
 * Keeps each channel's samples in levels of rings: level 0 holds single samples, and each pair of
 * buckets at one level merges into one bucket of the next, so higher levels reach further back in
 * coarser steps. A query takes the finest level that covers the window within the point budget,
 * then completes the newest end from the finer ones. Times must not go backwards, because the
 * lookup is a binary search on bucket starts. TrendHistory feeds its channels together, so they
 * stay in step.
 */
#include "monitor/TrendHistory.h"

#include <algorithm>

namespace monitor {

// Index 0 is the oldest bucket: head stays 0 until the ring is full, then marks the next one to be
// overwritten. The ring must not be empty.
const ChannelHistory::Bucket& ChannelHistory::Level::at(size_t i) const { return ring[(head + i) % ring.size()]; }

ChannelHistory::ChannelHistory(size_t perLevel, int levels)
    : perLevel_(std::max<size_t>(perLevel, 2)), maxLevels_(static_cast<size_t>(std::max(levels, 1))) {}

void ChannelHistory::clear() {
  levels_.clear();
  samples_ = 0;
  firstMs_ = 0;
}

void ChannelHistory::add(int64_t ms, float value) {
  if (samples_ == 0) firstMs_ = ms;
  ++samples_;
  push(0, Bucket{ms, ms, value, value, ms, ms, ms, ms});
}

ChannelHistory::Bucket ChannelHistory::merge(const Bucket& a, const Bucket& b) {
  // With a gap on one side the other side's extremes stand, though the bucket spans both times;
  // only two gaps merge into a gap.
  Bucket m = a.gap() ? b : a;
  m.startMs = a.startMs;
  m.endMs = b.endMs;
  if (a.gap() || b.gap()) return m;
  if (b.lo < a.lo) {
    m.lo = b.lo, m.loFirst = b.loFirst, m.loLast = b.loLast;
  } else if (b.lo == a.lo) {
    // An equal low keeps the first time from a and takes the last from b.
    m.loLast = b.loLast;
  }
  if (b.hi > a.hi) {
    m.hi = b.hi, m.hiFirst = b.hiFirst, m.hiLast = b.hiLast;
  } else if (b.hi == a.hi) {
    m.hiLast = b.hiLast;
  }
  return m;
}

void ChannelHistory::pointsOf(const Bucket& b, bool sample, std::vector<TrendPoint>& out) {
  if (sample || b.gap()) {
    out.push_back({b.startMs, b.lo});
    return;
  }
  if (b.lo == b.hi) {
    out.push_back({b.loFirst, b.lo});
    return;
  }
  // The earlier extreme where it was last seen before the later one began,
  // so a rise or a fall is drawn between the two readings it lay between.
  if (b.loFirst < b.hiFirst) {
    // Low at 10 and 40, high from 50: the low is drawn at 40. Were it seen again at 60, it would
    // be drawn at 10, keeping the points in time order.
    out.push_back({b.loLast < b.hiFirst ? b.loLast : b.loFirst, b.lo});
    out.push_back({b.hiFirst, b.hi});
  } else {
    out.push_back({b.hiLast < b.loFirst ? b.hiLast : b.hiFirst, b.hi});
    out.push_back({b.loFirst, b.lo});
  }
}

void ChannelHistory::push(size_t level, const Bucket& b) {
  if (level >= levels_.size()) {
    levels_.emplace_back();
    levels_.back().ring.reserve(std::min<size_t>(perLevel_, 256));
  }
  Level& l = levels_[level];
  if (l.ring.size() < perLevel_) {
    l.ring.push_back(b);
  } else {
    l.ring[l.head] = b;
    l.head = (l.head + 1) % l.ring.size();
    l.dropped = true;
  }
  l.endMs = b.endMs;
  // The top level has nowhere to merge into; its oldest buckets are simply overwritten.
  if (level + 1 >= maxLevels_) return;
  if (!l.havePending) {
    l.havePending = true;
    l.pending = b;
    return;
  }
  // Cleared before the push, while l is still valid. Of samples 1 to 4, 2 sends up 1-2 and 4 sends
  // up 3-4, which in turn sends 1-4 to level 2.
  l.havePending = false;
  const Bucket up = merge(l.pending, b);
  push(level + 1, up);  // `l` may move: not used after this
}

size_t ChannelHistory::points() const {
  size_t n = 0;
  for (const Level& l : levels_) n += l.size();
  return n;
}

// Index of the first bucket that starts at or after fromMs, or the size if there is none; a bucket
// that began earlier is left out.
size_t ChannelHistory::lowerBound(const Level& l, int64_t fromMs) {
  size_t lo = 0, hi = l.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (l.at(mid).startMs < fromMs) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void ChannelHistory::query(int64_t fromMs, size_t maxPoints, std::vector<TrendPoint>& out) const {
  out.clear();
  if (levels_.empty()) return;
  // The coarsest level is the fallback when no level both reaches back and fits maxPoints.
  size_t chosen = levels_.size() - 1;
  for (size_t i = 0; i < levels_.size(); ++i) {
    const Level& l = levels_[i];
    // A level reaches back far enough when it never dropped a bucket or its
    // oldest bucket is not newer than the window's start.
    const bool reaches = !l.dropped || l.at(0).startMs <= fromMs;
    if (!reaches) continue;
    const size_t perBucket = i == 0 ? 1 : 2;
    if ((l.size() - lowerBound(l, fromMs)) * perBucket <= maxPoints) {
      chosen = i;
      break;
    }
  }
  const Level& l = levels_[chosen];
  for (size_t i = lowerBound(l, fromMs); i < l.size(); ++i) pointsOf(l.at(i), chosen == 0, out);
  // The samples that the chosen level does not cover yet, from finer levels.
  int64_t covered = l.size() ? l.endMs : INT64_MIN;
  // With 7 samples and level 2 chosen, that level covers 1-4, level 1 adds 5-6 and level 0 adds 7.
  // Moving covered forward keeps a sample from being drawn twice.
  for (size_t s = chosen; s-- > 0;) {
    const Level& f = levels_[s];
    for (size_t i = lowerBound(f, std::max(fromMs, covered + 1)); i < f.size(); ++i) pointsOf(f.at(i), s == 0, out);
    covered = std::max(covered, f.endMs);
  }
}

TrendHistory::TrendHistory(size_t perLevel, int levels) {
  for (ChannelHistory& c : channels_) c = ChannelHistory(perLevel, levels);
}

void TrendHistory::addCycle(int64_t ms, const std::array<float, module::kChannels>& values) {
  for (size_t i = 0; i < channels_.size(); ++i) channels_[i].add(ms, values[i]);
  lastMs_ = ms;
  ++cycles_;
}

void TrendHistory::addGap(int64_t ms) {
  // NaN marks the gap in every channel; it still counts as a cycle and moves the last time on.
  for (ChannelHistory& c : channels_) c.add(ms, NAN);
  lastMs_ = ms;
  ++cycles_;
}

void TrendHistory::clear() {
  for (ChannelHistory& c : channels_) c.clear();
  lastMs_ = 0;
  cycles_ = 0;
}

}  // namespace monitor
