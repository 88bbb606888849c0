#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Seams.h"
#include "platform/WindowTimer.h"

namespace testsupport {

class ManualClock;

// A window timer that ticks only when its ManualClock is advanced.
class ManualTimer final : public platform::WindowTimer {
  Q_OBJECT
 public:
  explicit ManualTimer(ManualClock& clock, QObject* parent = nullptr);
  ~ManualTimer() override;
  bool enabled() const override { return enabled_; }
  void setEnabled(bool on) override;
  int interval() const override { return interval_; }
  void setInterval(int ms) override;
  uint64_t due() const { return due_; }
  int ticks() const { return ticks_; }

 private:
  friend class ManualClock;
  void fire();
  ManualClock& clock_;
  bool enabled_ = false;
  int interval_ = 0;
  uint64_t due_ = 0;
  int ticks_ = 0;
  bool firing_ = false;  // a timer never ticks inside its own tick
};

// Time that moves only when the test says so. Ticks of due timers run in
// time order (ties in creation order); the tick count wraps at 2^32.
class ManualClock final : public platform::TickSource, public platform::EventPump {
 public:
  explicit ManualClock(uint32_t start = 0) : base_(start) {}
  uint32_t now() override { return static_cast<uint32_t>(base_ + elapsed_); }
  uint64_t elapsed() const { return elapsed_; }
  // Runs what is due now (the pending-event pump of tests).
  void processPending() override;
  // Moves time forward by ms, firing due timers on the way.
  void advance(uint64_t ms);
  // Moves forward until `pred` holds or `limitMs` have passed; true if it held.
  template <class Pred>
  bool advanceUntil(Pred pred, uint64_t limitMs, uint64_t stepMs = 1) {
    for (uint64_t t = 0; t < limitMs; t += stepMs) {
      if (pred()) return true;
      advance(stepMs);
    }
    return pred();
  }
  std::unique_ptr<ManualTimer> createTimer();
  int pumpCalls() const { return pumpCalls_; }

 private:
  friend class ManualTimer;
  void fireDueUpTo(uint64_t target);
  uint64_t base_;
  uint64_t elapsed_ = 0;
  std::vector<ManualTimer*> timers_;
  int pumpCalls_ = 0;
  int depth_ = 0;
};

}  // namespace testsupport
