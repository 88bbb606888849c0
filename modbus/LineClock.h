#pragma once
#include <cstdint>

#include "platform/SerialLayer.h"

namespace modbus {

// Time and waiting for the master. Production sleeps on the steady clock and
// waits on the port itself; tests move a manual clock, so no test ever sleeps.
class LineClock {
 public:
  virtual ~LineClock() = default;
  // Monotonic microseconds, any origin.
  virtual int64_t nowUs() = 0;
  // Lets about `us` microseconds pass (at least 1); a signal (Ctrl-C) may
  // end it early, so callers go by nowUs().
  virtual void waitUs(int64_t us) = 0;
  // Lets at most about `us` microseconds pass, less when bytes come on the
  // port: sio_waitInput's answer (1 bytes wait, 0 none came, negative the
  // port is not open). The master waits so for a reply and for silence.
  virtual int waitForInput(platform::SerialLayer& layer, int port, int64_t us) = 0;
};

// std::chrono::steady_clock, std::this_thread::sleep_for, and the layer's
// own wait on its descriptor.
class SteadyLineClock final : public LineClock {
 public:
  int64_t nowUs() override;
  void waitUs(int64_t us) override;
  int waitForInput(platform::SerialLayer& layer, int port, int64_t us) override;
};

}  // namespace modbus
