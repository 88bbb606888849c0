#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since some start, as an unsigned 32-bit number that wraps.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t now() = 0;
};

class SteadyTickSource final : public TickSource {
 public:
  uint32_t now() override;
};

}  // namespace platform
