/*
 * Turns the module's line-setting codes into character times, frame silences and log text, and
 * parses stop-bit and parity words into codes. Both times rest on bitsPerChar and have a fixed
 * result for a code without a speed, which avoids dividing by zero.
 */
#include "sim/LineSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sim {

double bitsPerChar(const CommSettings& c) {
  // A stop code beyond the table counts as one stop bit.
  const double stop = c.stopCode < CommCodes::kStopBitsCodes ? CommCodes::kStopBits[c.stopCode] : 1.0;
  return 1.0 + 8.0 + (c.parityCode != 0 ? 1.0 : 0.0) + stop;
}

int64_t charTimeUs(const CommSettings& c) {
  const int32_t speed = speedOfBusCode(c.speedCode);
  if (speed <= 0) return 0;
  // 10 bits at 9600 bit/s give 1042 us.
  return static_cast<int64_t>(std::llround(bitsPerChar(c) * 1e6 / speed));
}

int64_t frameSilenceUs(const CommSettings& c) {
  const int32_t speed = speedOfBusCode(c.speedCode);
  if (speed <= 0) return 1750;
  // 10-bit characters at 9600 bit/s need 3646 us; at 115200 they would need 304, so 1750 holds.
  return std::max<int64_t>(1750, std::llround(3.5 * bitsPerChar(c) * 1e6 / speed));
}

std::string describe(const CommSettings& c) {
  static const char* const kStop[] = {"1", "1.5", "2"};
  static const char kParity[] = {'N', 'O', 'E'};
  std::string s;
  const int32_t speed = speedOfBusCode(c.speedCode);
  s += speed > 0 ? std::to_string(speed) : "code" + std::to_string(c.speedCode);
  s += " 8";
  s += c.parityCode < 3 ? kParity[c.parityCode] : '?';
  s += c.stopCode < 3 ? kStop[c.stopCode] : "?";
  s += " station " + std::to_string(c.station);
  return s;
}

std::optional<uint16_t> parseStopBits(std::string_view t) {
  if (t == "1" || t == "1.0") return 0;
  if (t == "1.5") return 1;
  if (t == "2" || t == "2.0") return 2;
  return std::nullopt;
}

std::optional<uint16_t> parseParity(std::string_view t) {
  std::string l(t);
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // The name or its first letter.
  for (uint16_t code = 0; code < CommCodes::kParityCodes; ++code)
    if (l == CommCodes::kParityNames[code] || l == CommCodes::kParityNames[code].substr(0, 1)) return code;
  return std::nullopt;
}

}  // namespace sim
