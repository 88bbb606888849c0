#pragma once
#include <cstdint>

// Registers of the QV64K/P/M module, shared by the tool and the virtual module.
// Per-channel registers are the base plus the channel index 0..15.
namespace RegisterMap {

inline constexpr int kChannels = 16;

// Identity: "QV", "64" (or "19"), the variant letter in the high byte, the
// firmware version, the channel count.
inline constexpr uint16_t kIdentityFirst = 0x0000;
inline constexpr uint16_t kIdentityCount = 5;

inline constexpr uint16_t kStationAddress = 0x001E;
inline constexpr uint16_t kBusSpeed = 0x001F;
inline constexpr uint16_t kModuleTemperature = 0x0020;
inline constexpr uint16_t kRandomId = 0x0021;
inline constexpr uint16_t kStopBits = 0x0022;
inline constexpr uint16_t kParity = 0x0023;
inline constexpr uint16_t kRestart = 0x0025;
inline constexpr uint16_t kTemperatureBase = 0x0028;
inline constexpr uint16_t kSensorTypeBase = 0x00DC;
inline constexpr uint16_t kResetCommParams = 0x0109;
inline constexpr uint16_t kOffsetBase = 0x01F4;
inline constexpr uint16_t kEnableBase = 0x0258;
inline constexpr uint16_t kBValueBase = 0x05F0;
inline constexpr uint16_t kKValueBase = 0x0604;
inline constexpr uint16_t kResistanceBase = 0x0668;

// Written to kRestart, restarts the module; any other value is refused.
inline constexpr uint16_t kRestartValue = 0xA55A;
// Written to kResetCommParams within 2 s of power-up, resets 9600 8N1 station 1.
inline constexpr uint16_t kResetValue = 0x5AA5;

// A temperature register holding this reports a measurement fault.
inline constexpr int16_t kFaultTemperature = -2048;

}  // namespace RegisterMap
