/*
 * Wraps an RTU request for Modbus TCP and cuts the received byte stream back into RTU frames;
 * their CRC is computed here, so checking it later says nothing about the wire.
 */
#include "modbus/Mbap.h"

namespace modbus::mbap {

Bytes request(uint16_t transactionId, std::span<const uint8_t> rtuRequest) {
  // An 8-byte read request loses its two CRC bytes: body is 6, the result 12 bytes.
  const size_t body = rtuRequest.size() >= 2 ? rtuRequest.size() - 2 : rtuRequest.size();  // unit + PDU
  Bytes out;
  out.reserve(6 + body);
  out.push_back(static_cast<uint8_t>(transactionId >> 8));
  out.push_back(static_cast<uint8_t>(transactionId));
  out.push_back(0);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(body >> 8));
  out.push_back(static_cast<uint8_t>(body));
  out.insert(out.end(), rtuRequest.begin(), rtuRequest.begin() + static_cast<std::ptrdiff_t>(body));
  return out;
}

std::vector<Frame> Reader::feed(std::span<const uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  std::vector<Frame> out;
  while (buf_.size() >= 6) {
    const size_t length = size_t{buf_[4]} << 8 | buf_[5];
    if (length < 2 || length > kMaxLength) {
      dropped_ += buf_.size();
      buf_.clear();
      break;
    }
    // An incomplete frame stays in buf_ until a later call brings the rest; length counts from the
    // unit id, so 6 means 12 bytes in all.
    if (buf_.size() < 6 + length) break;
    Frame f;
    f.transactionId = static_cast<uint16_t>(buf_[0] << 8 | buf_[1]);
    f.protocol = static_cast<uint16_t>(buf_[2] << 8 | buf_[3]);
    f.rtu.assign(buf_.begin() + 6, buf_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
    const uint16_t crc = crc16(f.rtu);
    f.rtu.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.rtu.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(std::move(f));
    buf_.erase(buf_.begin(), buf_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

}  // namespace modbus::mbap
