#include "modbus/LineClock.h"

#include <chrono>
#include <thread>

namespace modbus {

int64_t SteadyLineClock::nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyLineClock::waitUs(int64_t us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us > 0 ? us : 1));
}

}  // namespace modbus
