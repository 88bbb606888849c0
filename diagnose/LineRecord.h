#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "modbus/RtuMaster.h"

// What the master did on the line, byte by byte with the time each was read:
// the raw material of the doctor's figures.
namespace diagnose {

using modbus::Bytes;

// One attempt: the request and what came back to it.
struct Exchange {
  Bytes request;
  int64_t requestEndUs = 0;        // the request's end on the line
  Bytes reply;                     // everything read for it, echo and garbage included
  std::vector<int64_t> arrivalUs;  // per byte of `reply`
  size_t echoed = 0;               // bytes the master dropped as our echo (--echo)
  modbus::Status status = modbus::Status::Ok;
  uint8_t station() const { return request.empty() ? 0 : request[0]; }
};

// Bytes read while the master waited for silence, as they came.
struct Dropped {
  Bytes bytes;
  int64_t atUs = 0;
};

// Takes the master's frame and drop events; the callbacks already set on the
// master (a -v trace) still get every frame. detach() gives the master its
// own callbacks back, before the recorder goes.
class Recorder {
 public:
  void attach(modbus::RtuMaster& master);
  void detach(modbus::RtuMaster& master);
  const std::vector<Exchange>& exchanges() const { return exchanges_; }
  const std::vector<Dropped>& dropped() const { return dropped_; }
  // For tests and the monitor, which record by other means.
  void add(Exchange e) { exchanges_.push_back(std::move(e)); }
  void addDropped(Dropped d) { dropped_.push_back(std::move(d)); }

 private:
  std::vector<Exchange> exchanges_;
  std::vector<Dropped> dropped_;
  std::optional<Exchange> open_;
  modbus::FrameCallback frameBefore_;
  modbus::DropCallback dropBefore_;
};

// Lengths a frame of 03, 06, 10 hex or an exception that starts like `f`
// may have, request or reply (0: none, or too little has come to tell).
struct FrameLengths {
  size_t length[2] = {0, 0};
};
FrameLengths frameLengths(std::span<const uint8_t> f);
// Frames found in `bytes` with a valid CRC, by the lengths that functions
// 03, 06, 10 hex and exceptions give requests and replies: (offset, length).
std::vector<std::pair<size_t, size_t>> framesIn(std::span<const uint8_t> bytes);
// Whether a frame with a valid CRC is a request (not a reply): 03 of 8 bytes
// (a reply of 03 is odd in length), 10 hex with its byte count. 06, whose
// request and reply are alike, counts as a request.
bool looksLikeRequest(std::span<const uint8_t> frame);
// Where the reply to `request` starts and how long it is, inside `bytes`.
std::optional<std::pair<size_t, size_t>> replyIn(std::span<const uint8_t> request, std::span<const uint8_t> bytes);

}  // namespace diagnose
