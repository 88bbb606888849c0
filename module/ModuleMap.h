#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/CommCodes.h"
#include "codec/RegisterMap.h"
#include "codec/SensorTypes.h"
#include "modbus/Framing.h"

// The QV64K/P/M as data: what its registers hold and how values are coded.
// Addresses are codec/RegisterMap.h's, shared with the window.
namespace module {

inline constexpr int kChannels = RegisterMap::kChannels;

// Identity registers 0..4: "QV", "64" or "19", variant letter in the high
// byte, firmware version, channel count.
inline constexpr uint16_t kIdentityFirst = RegisterMap::kIdentityFirst;
inline constexpr uint16_t kIdentityCount = RegisterMap::kIdentityCount;

// Per-channel blocks of 16 registers that make up the configuration.
enum class Block { SensorType, Offset, Enable, BValue, KValue };
inline constexpr Block kConfigBlocks[] = {Block::SensorType, Block::Offset, Block::Enable,
                                          Block::BValue, Block::KValue};
uint16_t baseOf(Block b);
const char* nameOf(Block b);  // "type", "offset", "enabled", "b", "k"
// Module registers of the configuration: station, bus speed (0x1E..0x1F) and
// stop bits, parity (0x22..0x23); 0x20..0x21 between them are read-only.

// Sensor types, in the order of the window's list (codec/SensorTypes.h).
using SensorType = SensorTypes::SensorType;
std::span<const SensorType> sensorTypes();
// By name, case-insensitive ("k", "ntc", "3w_pt100").
std::optional<uint16_t> sensorCodeOf(std::string_view name);
// Name of a device code; nullopt for a code the table lacks.
std::optional<std::string_view> sensorNameOf(uint16_t code);
// "K, J, ..." for messages.
std::string sensorNamesList();
// The unit of a channel's value by its sensor type: "°C" for thermocouples,
// RTDs and NTC, "mV" for +-100mV, "Ω" for RES (both in tenths, as the
// temperatures are); empty for a code the table lacks. UTF-8.
std::string_view unitOf(uint16_t typeCode);

// Bus-speed codes (register 0x001F): index = code; -1 where the module has no
// speed (0, 1). Code 8 (43000) exists on the module but no PC port runs it.
inline constexpr int kBusSpeedCodes = CommCodes::kBusSpeedCodes;
std::optional<int> busSpeedOf(uint16_t code);          // bit/s, nullopt for 0, 1, >= 12
std::optional<uint16_t> busCodeOf(int baud);           // nullopt for a speed the module lacks
// Stop-bit codes (register 0x0022): 0 one, 1 one and a half, 2 two.
std::optional<double> stopBitsOf(uint16_t code);       // 1, 1.5, 2
std::optional<uint16_t> stopCodeOf(double stopBits);
// Parity codes (register 0x0023): 0 none, 1 odd, 2 even.
std::optional<std::string_view> parityNameOf(uint16_t code);  // "none", "odd", "even"
std::optional<uint16_t> parityCodeOf(std::string_view name);  // case-insensitive
std::optional<modbus::Parity> parityOf(uint16_t code);

// Temperatures: tenths of a degree, signed; -2048 is a measurement fault.
inline constexpr int16_t kFaultTemperature = RegisterMap::kFaultTemperature;
struct Temperature {
  int16_t tenths = 0;
  bool fault() const { return tenths == kFaultTemperature; }
  // "23.5", "-0.5", "23.0": one decimal, point as separator; "fault" for a fault.
  std::string text() const;
};
inline int16_t asSigned(uint16_t reg) { return static_cast<int16_t>(reg); }
// Tenths as "-1.5", "23.0": one decimal, a point whatever the locale.
std::string tenthsText(int value);

// Ranges of single settings (as the window checks them).
inline constexpr int kStationMin = 1, kStationMax = 247;
inline constexpr int kOffsetTenthsMin = -32768, kOffsetTenthsMax = 32767;
inline constexpr int kWideMin = -32768, kWideMax = 65535;  // K and B: signed or unsigned 16-bit
// What the module takes (its tooltips): offset -12.8..12.7, K and B
// 0..65535 (it reads them back unsigned). Nothing beyond is ever sent.
inline constexpr int kModuleOffsetMin = -128, kModuleOffsetMax = 127;
inline constexpr int kModuleWordMin = 0, kModuleWordMax = 65535;

// Identity registers decoded.
struct Identity {
  std::string model;  // "QV64K", "QV64P", "QV64M", "QV19P", or "?" plus hex when unknown
  uint16_t firmware = 0;
  uint16_t channels = 0;
  uint16_t raw[kIdentityCount] = {};
  bool hasModuleTemperature() const { return model != "QV19P"; }
};
Identity decodeIdentity(std::span<const uint16_t, kIdentityCount> regs);
// The firmware version as every program shows it: 0x0100 is "1.00" (high
// byte, a point, the low byte in two decimal digits).
std::string firmwareText(uint16_t firmware);

// What a read of `count` registers from `start` asks for, for messages:
// "reading the sensor types, registers 220..235", "reading the temperature
// of CH3, register 42".
std::string readingText(uint16_t start, uint16_t count);

}  // namespace module
