#pragma once
#include <cstdint>
#include <string_view>

// How the module codes its bus settings, shared by the virtual module and
// the module library. Each table is indexed by the code.
namespace CommCodes {

// Bus-speed codes (register 0x001F): the speed in bit/s, -1 where the module
// has none (codes 0 and 1, "不支持" in the tool's list).
inline constexpr int kBusSpeedCodes = 12;
inline constexpr int32_t kBusSpeeds[kBusSpeedCodes] = {-1,    -1,    1200,  2400,  4800,  9600,
                                                       19200, 38400, 43000, 56000, 57600, 115200};
// Speed in bit/s of a bus-speed code, -1 for a code the module lacks.
constexpr int32_t speedOfBusCode(int code) { return code >= 0 && code < kBusSpeedCodes ? kBusSpeeds[code] : -1; }
// Bus-speed code of a speed, -1 when the module has no such speed.
constexpr int busCodeOfSpeed(int32_t speed) {
  for (int c = 0; c < kBusSpeedCodes; ++c)
    if (speed > 0 && kBusSpeeds[c] == speed) return c;
  return -1;
}

// Stop-bit codes (register 0x0022): 0 one, 1 one and a half, 2 two.
inline constexpr int kStopBitsCodes = 3;
inline constexpr double kStopBits[kStopBitsCodes] = {1.0, 1.5, 2.0};

// Parity codes (register 0x0023): 0 none, 1 odd, 2 even.
inline constexpr int kParityCodes = 3;
inline constexpr std::string_view kParityNames[kParityCodes] = {"none", "odd", "even"};

}  // namespace CommCodes
