#include "monitor/TrendHistory.h"

#include <algorithm>

namespace monitor {

namespace {

// Two points of a level as one point of the level above.
TrendPoint merge(const TrendPoint& a, const TrendPoint& b) {
  if (a.gap()) return {a.ms, b.value};
  if (b.gap()) return a;
  return {a.ms, (a.value + b.value) / 2};
}

}  // namespace

const TrendPoint& ChannelHistory::Level::at(size_t i) const { return ring[(head + i) % ring.size()]; }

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
  push(0, {ms, value}, ms, ms);
}

void ChannelHistory::push(size_t level, TrendPoint p, int64_t startMs, int64_t endMs) {
  if (level >= levels_.size()) {
    levels_.emplace_back();
    levels_.back().ring.reserve(std::min<size_t>(perLevel_, 256));
  }
  Level& l = levels_[level];
  if (l.ring.size() < perLevel_) {
    l.ring.push_back(p);
  } else {
    l.ring[l.head] = p;
    l.head = (l.head + 1) % l.ring.size();
    l.dropped = true;
  }
  l.endMs = endMs;
  if (level + 1 >= maxLevels_) return;
  if (!l.havePending) {
    l.havePending = true;
    l.pending = p;
    l.pendingStartMs = startMs;
    return;
  }
  l.havePending = false;
  TrendPoint up = merge(l.pending, p);
  up.ms = l.pendingStartMs + (endMs - l.pendingStartMs) / 2;
  push(level + 1, up, l.pendingStartMs, endMs);  // `l` may move: not used after this
}

size_t ChannelHistory::points() const {
  size_t n = 0;
  for (const Level& l : levels_) n += l.size();
  return n;
}

size_t ChannelHistory::lowerBound(const Level& l, int64_t fromMs) {
  size_t lo = 0, hi = l.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (l.at(mid).ms < fromMs) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void ChannelHistory::query(int64_t fromMs, size_t maxPoints, std::vector<TrendPoint>& out) const {
  out.clear();
  if (levels_.empty()) return;
  size_t chosen = levels_.size() - 1;
  for (size_t i = 0; i < levels_.size(); ++i) {
    const Level& l = levels_[i];
    // A level reaches back far enough when it never dropped a point or its
    // oldest point is not newer than the window's start.
    const bool reaches = !l.dropped || l.at(0).ms <= fromMs;
    if (!reaches) continue;
    if (l.size() - lowerBound(l, fromMs) <= maxPoints) {
      chosen = i;
      break;
    }
  }
  const Level& l = levels_[chosen];
  for (size_t i = lowerBound(l, fromMs); i < l.size(); ++i) out.push_back(l.at(i));
  // The samples that the chosen level does not cover yet, from finer levels.
  int64_t covered = l.size() ? l.endMs : INT64_MIN;
  for (size_t s = chosen; s-- > 0;) {
    const Level& f = levels_[s];
    for (size_t i = lowerBound(f, std::max(fromMs, covered + 1)); i < f.size(); ++i) out.push_back(f.at(i));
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
