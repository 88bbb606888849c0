#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus/Result.h"
#include "module/ModuleMap.h"

namespace module {

// What one channel is set to, as its registers hold it.
struct ChannelConfig {
  uint16_t typeCode = 0;  // sensor-type device code (sensorNameOf may not know it)
  bool enabled = true;
  int16_t offsetTenths = 0;
  uint16_t k = 1000;
  uint16_t b = 0;
  bool operator==(const ChannelConfig&) const = default;
};

// The module's bus parameters, as register codes.
struct CommConfig {
  uint16_t station = 1;
  uint16_t busSpeedCode = 5;  // 9600
  uint16_t stopBitsCode = 0;  // 1
  uint16_t parityCode = 0;    // none
  bool operator==(const CommConfig&) const = default;
};

struct ModuleConfig {
  CommConfig comm;
  std::array<ChannelConfig, kChannels> channels{};
  bool operator==(const ModuleConfig&) const = default;
};

// One register with its value, and what it means.
struct RegisterWrite {
  uint16_t address = 0;
  uint16_t value = 0;
  bool operator==(const RegisterWrite&) const = default;
};

// One setting that differs between two configurations.
struct Difference {
  int channel = -1;     // 0..15, -1 for a module setting
  std::string field;    // file key: "type", "enabled", "offset", "k", "b", "station", "baud", "stop_bits", "parity"
  std::string have;     // shown as the file shows it ("K", "-0.5", "9600", "none")
  std::string want;
  uint16_t address = 0;
  uint16_t value = 0;   // the register value `want` writes
};

// What parts of a configuration a write or a comparison covers.
enum class Scope {
  Channels,          // the 5 x 16 channel registers only (clones keep their bus settings)
  ChannelsAndComm,   // also station, bus speed, stop bits, parity
};

// The registers of a channel block, 16 values, CH1 first.
std::array<uint16_t, kChannels> blockValues(const ModuleConfig& c, Block b);
// Sets a channel block from 16 register values.
void setBlock(ModuleConfig& c, Block b, std::span<const uint16_t, kChannels> values);
// The register value of one field.
uint16_t registerValue(const ChannelConfig& ch, Block b);

// Every setting of `want` that differs from `have`, channels in order then
// the module's settings, in the order they are written.
std::vector<Difference> differences(const ModuleConfig& have, const ModuleConfig& want, Scope scope);

// Every value of `c` in `scope` checked against what the module takes and
// the PC can follow: a sensor type of the table, offset -12.8..12.7, K and B
// 0..65535; with the bus settings, station 1..247, a bus speed a PC port
// runs, 1 or 2 stop bits, parity none, odd or even. Errors: BadInput naming
// the first value refused and the range ("CH4 offset 15.0: the module takes
// -12.8..12.7").
modbus::Result<void> checkModuleValues(const ModuleConfig& c, Scope scope);
// "the module takes PT100 (0), PT1000 (1), K (16), ..." for messages.
std::string sensorTypesTaken();

// The value of the configuration register at `address`; nullopt for an
// address that is not one.
std::optional<uint16_t> registerAt(const ModuleConfig& c, uint16_t address);
// Sets it; false for an address that is not one.
bool setRegisterAt(ModuleConfig& c, uint16_t address, uint16_t value);

// Text of a field's value as the file shows it.
std::string typeText(uint16_t code);           // "K", or "code 99" when unknown
std::string busSpeedText(uint16_t code);       // "9600", or "code 0"
std::string stopBitsText(uint16_t code);       // "1", "1.5", "2", or "code 3"
std::string parityText(uint16_t code);         // "none", "odd", "even", or "code 3"

}  // namespace module
