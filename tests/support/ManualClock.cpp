/*
 * Fires timers on a time that moves only when a test advances it. Timers enter themselves in the
 * clock's list and leave it when destroyed, so the clock must outlive them. The clock jumps from
 * one due time to the next, and searches the list again after each tick because a tick may start,
 * stop or destroy timers.
 */
#include "tests/support/ManualClock.h"

#include <algorithm>

namespace testsupport {

ManualTimer::ManualTimer(ManualClock& clock, QObject* parent) : WindowTimer(parent), clock_(clock) {
  clock_.timers_.push_back(this);
}

ManualTimer::~ManualTimer() {
  auto& v = clock_.timers_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void ManualTimer::setEnabled(bool on) {
  // Enabling a running timer keeps its due time. An interval of 0 counts as 1 ms, otherwise the
  // timer would stay due and fireDueUpTo() would not end.
  if (on && !enabled_) due_ = clock_.elapsed_ + static_cast<uint64_t>(std::max(interval_, 1));
  enabled_ = on;
}

void ManualTimer::setInterval(int ms) {
  interval_ = ms;
  if (enabled_) due_ = clock_.elapsed_ + static_cast<uint64_t>(std::max(interval_, 1));
}

void ManualTimer::fire() {
  const uint64_t firedAt = due_;
  ++ticks_;
  firing_ = true;
  emit tick();
  firing_ = false;
  // A periodic timer that nobody touched during its tick is due again one
  // interval later.
  if (enabled_ && due_ == firedAt) due_ += static_cast<uint64_t>(std::max(interval_, 1));
}

std::unique_ptr<ManualTimer> ManualClock::createTimer() { return std::make_unique<ManualTimer>(*this); }

void ManualClock::fireDueUpTo(uint64_t target) {
  ++depth_;
  while (true) {
    ManualTimer* next = nullptr;
    for (ManualTimer* t : timers_) {
      if (t->enabled_ && !t->firing_ && t->due_ <= target && (!next || t->due_ < next->due_)) next = t;
    }
    if (!next) break;
    // An overdue timer fires at the present time; the clock is not turned back.
    if (next->due_ > elapsed_) elapsed_ = next->due_;
    next->fire();
  }
  --depth_;
}

void ManualClock::processPending() {
  ++pumpCalls_;
  // Inside a tick the pump runs only other timers that are already due.
  fireDueUpTo(elapsed_);
}

void ManualClock::advance(uint64_t ms) {
  const uint64_t target = elapsed_ + ms;
  fireDueUpTo(target);
  elapsed_ = target;
}

}  // namespace testsupport
