/*
 * Builds request frames and judges the replies to them, without any I/O or state of its own. While
 * bytes arrive, replyLength() tells from the request and the first reply bytes how long the frame
 * is; once it is whole and crcOk() holds, checkReply() compares it with the request, and
 * registersOf() then takes the values out of a read reply. Registers travel high byte first, the
 * CRC low byte first. The timing functions turn line settings into microseconds for waits.
 */
#include "modbus/Framing.h"

#include <string>

#include "codec/Module1.h"

namespace modbus {

namespace {

uint16_t word(std::span<const uint8_t> b, size_t i) { return static_cast<uint16_t>(b[i] << 8 | b[i + 1]); }

void put(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// The CRC covers all bytes already in `b`, so this must be the last step of building a frame.
Bytes withCrc(Bytes b) {
  const uint16_t c = crc16(b);
  b.push_back(static_cast<uint8_t>(c & 0xFF));
  b.push_back(static_cast<uint8_t>(c >> 8));
  return b;
}

std::string hex4(uint16_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += d[(v >> shift) & 0xF];
  return s;
}

}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes) {
  uint8_t lo = 0, hi = 0;
  Module1::GetCRC(bytes.data(), bytes.size(), static_cast<int>(bytes.size()), lo, hi);
  return static_cast<uint16_t>(hi << 8 | lo);
}

bool crcOk(std::span<const uint8_t> frame) {
  return Module1::CheckCRC(frame.data(), frame.size(), static_cast<int>(frame.size()));
}

Bytes readRequest(uint8_t station, uint16_t start, uint16_t count) {
  Bytes b{station, kReadHolding};
  put(b, start);
  put(b, count);
  return withCrc(std::move(b));
}

Bytes writeSingleRequest(uint8_t station, uint16_t address, uint16_t value) {
  Bytes b{station, kWriteSingle};
  put(b, address);
  put(b, value);
  return withCrc(std::move(b));
}

// The byte count is a single byte, twice the number of registers: the limit of 123 gives 246,
// while 128 or more would no longer fit.
Bytes writeMultipleRequest(uint8_t station, uint16_t start, std::span<const uint16_t> values) {
  Bytes b{station, kWriteMultiple};
  put(b, start);
  put(b, static_cast<uint16_t>(values.size()));
  b.push_back(static_cast<uint8_t>(values.size() * 2));
  for (uint16_t v : values) put(b, v);
  return withCrc(std::move(b));
}

// Meant to be called again as bytes come in: it needs two bytes to see the function and, for a
// read, a third for the byte count. A read reply with byte count 4 is 3 + 4 + 2 = 9 bytes long.
FrameLength replyLength(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
  using K = FrameLength::Kind;
  if (request.size() < 2) return {K::Impossible, 0};
  const uint8_t fn = request[1];
  if (reply.size() < 2) return {K::NeedMore, 2};
  // Tested before the plain function comparison, which would call an exception Impossible.
  if (reply[1] == (fn | kExceptionBit)) return {K::Complete, kExceptionLength};
  if (reply[1] != fn) return {K::Impossible, 0};
  switch (fn) {
    case kReadHolding: {
      if (reply.size() < 3) return {K::NeedMore, 3};
      const size_t n = 5 + size_t{reply[2]};
      // The byte count can claim up to 255, which would make 260 bytes; 251 is the largest that
      // passes.
      if (n > kMaxFrame) return {K::Impossible, 0};
      return {K::Complete, n};
    }
    case kWriteSingle:
    case kWriteMultiple:
      return {K::Complete, 8};
    default:
      return {K::Impossible, 0};
  }
}

size_t longestReply(std::span<const uint8_t> request) {
  if (request.size() < 2) return kExceptionLength;
  if (request[1] == kReadHolding && request.size() >= 6) return 5 + 2 * size_t{word(request, 4)};
  return 8;
}

// Needs a request of at least 6 bytes, since station, function and the two words after them are
// read without a size check. The reply's CRC is not looked at here.
Error checkReply(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
  const uint8_t station = request[0], fn = request[1];
  // From here on reply[0] to reply[4] exist, which the exception code and the byte count below
  // rely on.
  if (reply.size() < kExceptionLength)
    return makeError(Status::BadLength, std::to_string(reply.size()) + " bytes");
  if (station != 0 && reply[0] != station)
    return makeError(Status::WrongStation, "asked station " + std::to_string(station) + ", station " +
                                               std::to_string(reply[0]) + " answered");
  if (reply[1] == (fn | kExceptionBit))
    return makeError(Status::Exception, "station " + std::to_string(reply[0]) + ", function " +
                                            std::to_string(fn), reply[2]);
  if (reply[1] != fn)
    return makeError(Status::WrongFunction, "asked function " + std::to_string(fn) + ", reply has " +
                                                std::to_string(reply[1]));
  switch (fn) {
    case kReadHolding: {
      const size_t count = word(request, 4);
      // Both the claimed byte count and the real size must fit the request: 2 registers need
      // reply[2] == 4 and 9 bytes.
      if (reply[2] != 2 * count || reply.size() != 5 + 2 * count)
        return makeError(Status::BadLength, "asked " + std::to_string(count) + " registers, reply holds " +
                                                std::to_string(reply[2]) + " bytes");
      return {};
    }
    case kWriteSingle:
    case kWriteMultiple: {
      if (reply.size() != 8)
        return makeError(Status::BadLength, std::to_string(reply.size()) + " bytes, 8 expected");
      // 06 echoes address and value; 10 hex echoes start and count.
      for (size_t i = 2; i < 6; ++i)
        if (reply[i] != request[i])
          return makeError(Status::BadLength,
                           std::string(fn == kWriteSingle ? "echo " : "start/count ") + hex4(word(reply, 2)) +
                               " " + hex4(word(reply, 4)) + " does not match the request's " +
                               hex4(word(request, 2)) + " " + hex4(word(request, 4)));
      return {};
    }
    default:
      return makeError(Status::BadInput, "function " + std::to_string(fn) + " is not supported");
  }
}

std::vector<uint16_t> registersOf(std::span<const uint8_t> reply) {
  std::vector<uint16_t> out;
  if (reply.size() < 5) return out;
  const size_t n = reply[2] / 2;
  // The second condition keeps the reads inside the buffer when the byte count claims more than
  // has arrived.
  for (size_t i = 0; i < n && 3 + 2 * i + 1 < reply.size(); ++i) out.push_back(word(reply, 3 + 2 * i));
  return out;
}

int bitsPerChar(const LineSettings& line) {
  return 1 + 8 + (line.parity == Parity::None ? 0 : 1) + (line.stopBits == 2 ? 2 : 1);
}

int64_t charTimeUs(const LineSettings& line) {
  if (line.baud <= 0) return 1;
  // Adding baud - 1 before dividing rounds up: 10 bits at 9600 bit/s are 1041.67 us, returned as
  // 1042.
  return (int64_t{bitsPerChar(line)} * 1'000'000 + line.baud - 1) / line.baud;
}

int64_t lineTimeUs(const LineSettings& line, size_t bytes) {
  if (line.baud <= 0) return 0;
  // Rounds once for the whole run, not per character: 8 characters of 10 bits at 9600 bit/s give
  // 8334 us, not 8 * 1042 = 8336.
  return (static_cast<int64_t>(bytes) * bitsPerChar(line) * 1'000'000 + line.baud - 1) / line.baud;
}

int64_t frameGapUs(const LineSettings& line) {
  if (line.baud > 19200 || line.baud <= 0) return 1750;
  // 3.5 characters in microseconds is the factor 3'500'000: 10 bits at 9600 bit/s give 3646 us.
  return (int64_t{bitsPerChar(line)} * 3'500'000 + line.baud - 1) / line.baud;
}

std::string hex(std::span<const uint8_t> bytes) {
  return Module1::GetHEXString(bytes.data(), bytes.size());
}

}  // namespace modbus
