#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "modbus/LineClock.h"

namespace testsupport {

// The master's clock in microseconds, moved only by its waits. Actions set
// for a time run when a wait passes it, in time order, with the clock at
// their time: bytes that "arrive" on a fake port while the master waits. A
// wait for input ends at the action that brought bytes.
class ManualLineClock final : public modbus::LineClock {
 public:
  explicit ManualLineClock(int64_t startUs = 1'000'000) : now_(startUs) {}
  int64_t nowUs() override { return now_; }
  void waitUs(int64_t us) override {
    ++waits_;
    advance(us);
  }
  // Moves to the first action after which the port has bytes, or to the
  // end of the wait: a wait on the port that a test steps through.
  int waitForInput(platform::SerialLayer& layer, int port, int64_t us) override {
    ++waits_;
    const int64_t target = now_ + (us > 0 ? us : 0);
    for (;;) {
      if (const int r = layer.sio_waitInput(port, 0); r != 0) return r;
      if (actions_.empty() || actions_.begin()->first > target) break;
      auto node = actions_.extract(actions_.begin());
      now_ = node.key();
      node.mapped()();
    }
    now_ = target;
    return 0;
  }
  void advance(int64_t us) {
    const int64_t target = now_ + (us > 0 ? us : 0);
    while (!actions_.empty() && actions_.begin()->first <= target) {
      auto node = actions_.extract(actions_.begin());
      now_ = node.key();
      node.mapped()();
    }
    now_ = target;
  }
  // Runs `fn` once the clock reaches `atUs` (absolute).
  void at(int64_t atUs, std::function<void()> fn) { actions_.emplace(atUs, std::move(fn)); }
  void after(int64_t us, std::function<void()> fn) { at(now_ + us, std::move(fn)); }
  int waits() const { return waits_; }
  size_t pendingActions() const { return actions_.size(); }

 private:
  int64_t now_;
  int waits_ = 0;
  std::multimap<int64_t, std::function<void()>> actions_;
};

}  // namespace testsupport
