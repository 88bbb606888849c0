#pragma once
#include <cstdint>

namespace modbus {

// Time and waiting for the master. Production sleeps on the steady clock;
// tests move a manual clock, so no test ever sleeps.
class LineClock {
 public:
  virtual ~LineClock() = default;
  // Monotonic microseconds, any origin.
  virtual int64_t nowUs() = 0;
  // Lets about `us` microseconds pass (at least 1). The master calls it
  // between reads of the port, with about one character time, so it waits
  // without spinning.
  virtual void waitUs(int64_t us) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
class SteadyLineClock final : public LineClock {
 public:
  int64_t nowUs() override;
  void waitUs(int64_t us) override;
};

}  // namespace modbus
