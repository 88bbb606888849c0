#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/CommCodes.h"

namespace sim {

// The module's bus-speed codes (register 0x001F), as codec/CommCodes.h has them.
using CommCodes::busCodeOfSpeed;
using CommCodes::kBusSpeedCodes;
using CommCodes::kBusSpeeds;
using CommCodes::speedOfBusCode;

// Stop-bit codes (register 0x0022): 0 one, 1 one and a half, 2 two.
// Parity codes (register 0x0023): 0 none, 1 odd, 2 even.
struct CommSettings {
  uint16_t station = 1;
  uint16_t speedCode = 5;  // 9600
  uint16_t stopCode = 0;
  uint16_t parityCode = 0;
  bool operator==(const CommSettings&) const = default;
};

inline constexpr CommSettings kFactoryComm{};

// Bits a character takes on the line: start, 8 data, parity, stop.
double bitsPerChar(const CommSettings& c);
// Time one character takes on the line, in microseconds.
int64_t charTimeUs(const CommSettings& c);
// The RTU end-of-frame silence: 3.5 characters, at least 1750 us (as RTU
// prescribes above 19200 bit/s).
int64_t frameSilenceUs(const CommSettings& c);

// "9600 8N1 station 1" for the log.
std::string describe(const CommSettings& c);

// Parsers for the command line; nullopt on a bad value.
std::optional<uint16_t> parseStopBits(std::string_view text);  // "1", "1.5", "2"
std::optional<uint16_t> parseParity(std::string_view text);    // none/odd/even, N/O/E

}  // namespace sim
