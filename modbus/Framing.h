#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "modbus/Result.h"

// Frames of Modbus RTU functions 03, 06 and 10 hex as pure functions: the
// requests, how long their replies are, and whether a reply answers a request.
namespace modbus {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kReadHolding = 0x03;
inline constexpr uint8_t kWriteSingle = 0x06;
inline constexpr uint8_t kWriteMultiple = 0x10;
inline constexpr uint8_t kExceptionBit = 0x80;
inline constexpr size_t kMaxFrame = 256;      // RTU frame limit
inline constexpr int kMaxReadCount = 125;     // registers per 03 request
inline constexpr int kMaxWriteCount = 123;    // registers per 10 hex request
inline constexpr size_t kExceptionLength = 5;  // station, function|80, code, CRC

// Requests with their CRC (low byte first). Count and station limits are
// the caller's: see checkReadCount / checkWriteCount.
Bytes readRequest(uint8_t station, uint16_t start, uint16_t count);
Bytes writeSingleRequest(uint8_t station, uint16_t address, uint16_t value);
Bytes writeMultipleRequest(uint8_t station, uint16_t start, std::span<const uint16_t> values);

// CRC-16/Modbus of `bytes`.
uint16_t crc16(std::span<const uint8_t> bytes);
// True when the last two bytes are the CRC of the others (at least 3 bytes).
bool crcOk(std::span<const uint8_t> frame);

// How far a reply that starts at reply[0] has come.
struct FrameLength {
  enum class Kind {
    NeedMore,    // `length`: at least this many bytes are needed to tell more
    Complete,    // `length`: the reply is this long; bytes past it are not its
    Impossible,  // no reply to this request can start like this
  };
  Kind kind = Kind::NeedMore;
  size_t length = 0;
  bool operator==(const FrameLength&) const = default;
};

// The reply's length from the request, decided again after the function byte:
// an exception is 5 bytes; 03 is 5 + its byte count; 06 and 10 hex are 8.
// A function byte that is neither the request's nor its exception is
// Impossible, as is a byte count that makes a frame longer than kMaxFrame.
FrameLength replyLength(std::span<const uint8_t> request, std::span<const uint8_t> reply);
// Longest reply the request can have (its normal reply), in bytes.
size_t longestReply(std::span<const uint8_t> request);

// A reply with a valid CRC against its request, all checks in one place:
// station (any station for a request to station 0), function, exception, byte
// count, the echoed address and count or value. Ok, or WrongStation,
// WrongFunction, Exception (with its code), BadLength.
Error checkReply(std::span<const uint8_t> request, std::span<const uint8_t> reply);

// The 16-bit registers of a checked 03 reply.
std::vector<uint16_t> registersOf(std::span<const uint8_t> reply);

// Line settings of the master's port. Data bits are always 8.
enum class Parity { None, Odd, Even };
struct LineSettings {
  int baud = 9600;
  Parity parity = Parity::None;
  int stopBits = 1;  // 1 or 2
  bool operator==(const LineSettings&) const = default;
};
// Bits one character takes: start, 8 data, parity, stop.
int bitsPerChar(const LineSettings& line);
// One character's time on the line, microseconds (rounded up).
int64_t charTimeUs(const LineSettings& line);
// Line time of `bytes` characters, microseconds.
int64_t lineTimeUs(const LineSettings& line, size_t bytes);
// The end-of-frame silence: 3.5 character times, 1750 us above 19200 bit/s.
int64_t frameGapUs(const LineSettings& line);

// "01 03 00 28 00 01": two upper-case digits a byte, blanks between.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace modbus
