/*
 * Turns the steady clock's time since its epoch into a wrapping 32-bit millisecond count.
 */
#include "platform/TickSource.h"

#include <chrono>

namespace platform {

uint32_t SteadyTickSource::now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform
