#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "modbus/Result.h"

// What the service's Modbus TCP server needs of one line that the service
// owns. The line's thread polls; the server's threads only look at the cache
// and queue requests, so nothing here may block on the line.
namespace serve {

// One request of a client, put on the line between two polls.
struct LineRequest {
  uint8_t station = 0;   // 1..247: unit 0 (broadcast) never gets this far
  uint8_t function = 0;  // 0x03, 0x06 or 0x10: others are refused before
  uint16_t start = 0;
  uint16_t count = 0;             // 0x03: how many registers
  std::vector<uint16_t> values;  // 0x06: one; 0x10: `count` values
};

// The module's answer to it, or why there is none.
struct LineAnswer {
  // Ok; Exception with the module's code; NoAnswer (and the other garbled
  // outcomes) when the station did not answer; PortError when the line is
  // down; BadInput when the request broke the module's ranges.
  modbus::Error error;
  std::vector<uint16_t> registers;  // 0x03 only, when Ok
};

class LineAccess {
 public:
  virtual ~LineAccess() = default;
  // The stations this line polls.
  virtual std::vector<int> stations() const = 0;
  // CH1..CH16 (registers 40..55) as the module gave them in the last good
  // poll, if that poll is at most one period plus one line time old.
  virtual std::optional<std::array<uint16_t, 16>> freshTemperatures(int station) const = 0;
  // Whether the line is down (port closed, waiting to reopen).
  virtual bool lineDown() const = 0;
  // Queued in arrival order; `done` runs once, on the line's thread, with
  // the answer. It must not block.
  virtual void submit(LineRequest request, std::function<void(LineAnswer)> done) = 0;
};

}  // namespace serve
