#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "modbus/Framing.h"

// Modbus TCP framing: the MBAP header (transaction id, protocol 0, length,
// unit id) before the PDU, no CRC. The master keeps building and checking RTU
// frames; these turn one into the other at the edge of the wire.
namespace modbus::mbap {

inline constexpr size_t kHeader = 7;      // tid, protocol, length, unit
inline constexpr size_t kMaxLength = 254;  // unit + PDU of at most 253 bytes

// The MBAP frame of an RTU request (its CRC is left off); unit id = station.
Bytes request(uint16_t transactionId, std::span<const uint8_t> rtuRequest);

// One frame off the wire, as an RTU frame: unit, PDU and a CRC computed here.
struct Frame {
  uint16_t transactionId = 0;
  uint16_t protocol = 0;
  Bytes rtu;
};

// Cuts the TCP byte stream into frames by their length field. A length that
// no frame can have means the stream is out of step: what is buffered is
// dropped (counted in droppedBytes) and reading starts again at the next
// bytes that come.
class Reader {
 public:
  std::vector<Frame> feed(std::span<const uint8_t> bytes);
  size_t buffered() const { return buf_.size(); }
  std::span<const uint8_t> pending() const { return buf_; }
  uint64_t droppedBytes() const { return dropped_; }
  void reset() { buf_.clear(); }

 private:
  Bytes buf_;
  uint64_t dropped_ = 0;
};

}  // namespace modbus::mbap
