/*
 * Holds the newest readings of the channels and works out from them what is displayed. addCycle
 * stores values with their arrival time; tile, rateHz and nextStaleMs judge them against a clock
 * value the caller passes in, so the times must share one ms axis.
 */
#include "monitor/LiveBoard.h"

#include <algorithm>

namespace monitor {

LinkFigures LinkFigures::from(const modbus::LinkStats& s, int64_t lastRoundTripUs) {
  LinkFigures f;
  f.requests = s.requests;
  f.replies = s.replies;
  f.timeouts = s.timeouts;
  f.crcErrors = s.crcErrors;
  f.exceptions = s.exceptions;
  f.badFrames = s.badFrames;
  f.portErrors = s.portErrors;
  f.lastRoundTripUs = lastRoundTripUs;
  f.meanRoundTripUs = s.roundTrip.meanUs();
  f.p95RoundTripUs = s.roundTrip.p95Us();
  return f;
}

// This also puts the stale limit back to 3000 ms and the channels back to enabled; setStaleAfterMs
// and setSetup must be called again for other values.
void LiveBoard::reset() { *this = LiveBoard{}; }

void LiveBoard::resetSession() {
  for (Channel& c : ch_) c.minTenths = c.maxTenths = std::nullopt;
  goodCycles_ = failedCycles_ = 0;
  goodTimes_.clear();
}

std::optional<int64_t> LiveBoard::nextStaleMs(int64_t nowMs) const {
  std::optional<int64_t> next;
  for (const Channel& c : ch_) {
    if (!c.enabled || !c.tenths) continue;
    // tile() calls a value stale once its age exceeds the limit, hence the + 1: stamped 1000 with
    // a limit of 3000, it is fresh at 4000 and stale at 4001.
    const int64_t at = c.atMs + staleAfterMs_ + 1;
    if (at > nowMs && (!next || at < *next)) next = at;
  }
  // The refresh rate shown falls back to 0 once the window has no cycles.
  if (!goodTimes_.empty()) {
    const int64_t at = goodTimes_.back() + kRateWindowMs + 1;
    if (at > nowMs && (!next || at < *next)) next = at;
  }
  return next;
}

void LiveBoard::setSetup(const std::array<uint16_t, module::kChannels>& typeCodes,
                         const std::array<bool, module::kChannels>& enabled) {
  for (size_t i = 0; i < ch_.size(); ++i) {
    ch_[i].typeCode = typeCodes[i];
    ch_[i].enabled = enabled[i];
  }
}

void LiveBoard::addCycle(int64_t ms, const std::array<module::Temperature, module::kChannels>& temps,
                         const std::array<bool, module::kChannels>& enabled) {
  // The enables go in first, as the other overload uses them to decide which values count towards
  // the extremes.
  for (size_t i = 0; i < ch_.size(); ++i) ch_[i].enabled = enabled[i];
  addCycle(ms, temps);
}

void LiveBoard::addCycle(int64_t ms, const std::array<module::Temperature, module::kChannels>& temps) {
  for (size_t i = 0; i < ch_.size(); ++i) {
    Channel& c = ch_[i];
    c.tenths = temps[i].tenths;
    c.atMs = ms;
    if (temps[i].fault() || !c.enabled) continue;  // neither a fault nor an idle channel's 0 is a reading
    const int16_t v = temps[i].tenths;
    c.minTenths = c.minTenths ? std::min(*c.minTenths, v) : v;
    c.maxTenths = c.maxTenths ? std::max(*c.maxTenths, v) : v;
  }
  ++goodCycles_;
  lastGoodMs_ = ms;
  goodTimes_.push_back(ms);
  while (!goodTimes_.empty() && goodTimes_.front() <= ms - kRateWindowMs) goodTimes_.pop_front();
}

void LiveBoard::addFailure(int64_t) { ++failedCycles_; }

Tile LiveBoard::tile(int chIndex, int64_t nowMs) const {
  const Channel& c = ch_[static_cast<size_t>(chIndex)];
  Tile t;
  t.tenths = c.tenths;
  if (c.enabled) {  // an off channel's old extremes would read as current
    t.minTenths = c.minTenths;
    t.maxTenths = c.maxTenths;
  }
  t.typeCode = c.typeCode;
  // The order decides: off wins over whatever was read, and an old fault shows as stale.
  if (!c.enabled) t.state = TileState::Disabled;
  else if (!c.tenths) t.state = TileState::NoData;
  else if (nowMs - c.atMs > staleAfterMs_) t.state = TileState::Stale;
  else if (*c.tenths == module::kFaultTemperature) t.state = TileState::Fault;
  else t.state = TileState::Value;
  return t;
}

double LiveBoard::rateHz(int64_t nowMs) const {
  // Cycles that ended within the window; the rate is their count over the
  // span they cover (or the window, once it is full).
  size_t n = 0;
  int64_t first = 0;
  for (int64_t t : goodTimes_) {
    if (t <= nowMs - kRateWindowMs || t > nowMs) continue;
    if (n == 0) first = t;
    ++n;
  }
  if (n < 2) return 0.0;
  const int64_t span = nowMs - first;
  // n cycles have n - 1 intervals between them: cycles at 0, 1000 and 2000 give 1 Hz at 2000, and
  // 0.8 Hz at 2500 if no other has come.
  return span > 0 ? static_cast<double>(n - 1) * 1000.0 / static_cast<double>(span) : 0.0;
}

}  // namespace monitor
