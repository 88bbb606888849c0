#include "modbus/LineClock.h"

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <time.h>
#endif

namespace modbus {

int64_t SteadyLineClock::nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyLineClock::waitUs(int64_t us) {
  us = us > 0 ? us : 1;
#ifdef _WIN32
  std::this_thread::sleep_for(std::chrono::microseconds(us));
#else
  // One sleep that a signal ends early (sleep_for would sleep on): Ctrl-C
  // stops a log's wait between readings at once.
  const timespec wait{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  ::nanosleep(&wait, nullptr);
#endif
}

int SteadyLineClock::waitForInput(platform::SerialLayer& layer, int port, int64_t us) {
  return layer.sio_waitInput(port, us > 0 ? us : 0);
}

}  // namespace modbus
