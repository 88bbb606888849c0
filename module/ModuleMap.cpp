/*
 * Translates the module's register codes into names, units, speeds and message text, and names
 * back into codes. Most lookups search or index the tables in codec/, and a code or name they lack
 * gives nullopt or an empty text, so callers have to handle values a module holds but the table
 * does not know. decodeIdentity and readingText work on whole groups of registers: one turns an
 * identity read into a model, the other words a read for messages. Nothing here keeps state.
 */
#include "module/ModuleMap.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace module {

namespace {

// The sizes have to match first, so "PT100" does not match "PT1000". The casts are needed because
// std::tolower is undefined for a negative char.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// The address of CH1 in the block; channel i (0..15) is at this address plus i.
uint16_t baseOf(Block b) {
  switch (b) {
    case Block::SensorType: return RegisterMap::kSensorTypeBase;
    case Block::Offset: return RegisterMap::kOffsetBase;
    case Block::Enable: return RegisterMap::kEnableBase;
    case Block::BValue: return RegisterMap::kBValueBase;
    case Block::KValue: return RegisterMap::kKValueBase;
  }
  return 0;
}

// These strings become Difference::field, which holds the file's keys, so changing one changes the
// key reported there.
const char* nameOf(Block b) {
  switch (b) {
    case Block::SensorType: return "type";
    case Block::Offset: return "offset";
    case Block::Enable: return "enabled";
    case Block::BValue: return "b";
    case Block::KValue: return "k";
  }
  return "?";
}

std::span<const SensorType> sensorTypes() { return SensorTypes::kAll; }

std::optional<uint16_t> sensorCodeOf(std::string_view name) {
  for (const SensorType& t : SensorTypes::kAll)
    if (equalNoCase(t.name, name)) return t.code;
  return std::nullopt;
}

std::optional<std::string_view> sensorNameOf(uint16_t code) {
  for (const SensorType& t : SensorTypes::kAll)
    if (t.code == code) return t.name;
  return std::nullopt;
}

std::string sensorNamesList() {
  std::string s;
  for (const SensorType& t : SensorTypes::kAll) {
    if (!s.empty()) s += ", ";
    s += t.name;
  }
  return s;
}

// Every known code without a case of its own counts as a temperature. A new sensor type measuring
// something else needs a case here, or it is shown in °C.
std::string_view unitOf(uint16_t typeCode) {
  switch (typeCode) {
    case SensorTypes::MV100: return "mV";
    case SensorTypes::RES: return "Ω";
    default: return SensorTypes::isKnown(typeCode) ? "°C" : "";
  }
}

// The table marks a code without a speed by a negative number, which becomes nullopt here so that
// callers cannot take it for a baud rate.
std::optional<int> busSpeedOf(uint16_t code) {
  const int32_t speed = CommCodes::speedOfBusCode(code);
  if (speed < 0) return std::nullopt;
  return speed;
}

std::optional<uint16_t> busCodeOf(int baud) {
  const int code = CommCodes::busCodeOfSpeed(baud);
  if (code < 0) return std::nullopt;
  return static_cast<uint16_t>(code);
}

// The bound is checked before the code is used as an index, since a code read from a module can be
// any 16-bit value.
std::optional<double> stopBitsOf(uint16_t code) {
  if (code >= CommCodes::kStopBitsCodes) return std::nullopt;
  return CommCodes::kStopBits[code];
}

std::optional<uint16_t> stopCodeOf(double stopBits) {
  for (uint16_t code = 0; code < CommCodes::kStopBitsCodes; ++code)
    if (CommCodes::kStopBits[code] == stopBits) return code;
  return std::nullopt;
}

std::optional<std::string_view> parityNameOf(uint16_t code) {
  if (code >= CommCodes::kParityCodes) return std::nullopt;
  return CommCodes::kParityNames[code];
}

std::optional<uint16_t> parityCodeOf(std::string_view name) {
  for (uint16_t code = 0; code < CommCodes::kParityCodes; ++code)
    if (equalNoCase(CommCodes::kParityNames[code], name)) return code;
  return std::nullopt;
}

// These cases have to agree with the order of kParityNames, which parityNameOf indexes by the same
// code.
std::optional<modbus::Parity> parityOf(uint16_t code) {
  switch (code) {
    case 0: return modbus::Parity::None;
    case 1: return modbus::Parity::Odd;
    case 2: return modbus::Parity::Even;
    default: return std::nullopt;
  }
}

std::string tenthsText(int value) {
  // Integer arithmetic: no locale, no binary fractions.
  const int mag = std::abs(value);
  // The sign is added apart from the digits because -5 / 10 is 0 and would lose it: -5 gives "-",
  // "0" and "5", so "-0.5".
  return (value < 0 ? "-" : "") + std::to_string(mag / 10) + "." + std::to_string(mag % 10);
}

// The fault value is tested first; as a number, -2048 would read "-204.8".
std::string Temperature::text() const { return fault() ? "fault" : tenthsText(tenths); }

Identity decodeIdentity(std::span<const uint16_t, kIdentityCount> regs) {
  Identity id;
  for (size_t i = 0; i < kIdentityCount; ++i) id.raw[i] = regs[i];
  id.firmware = regs[3];
  id.channels = regs[4];
  // A byte that is not printable gives an empty string, so the text gets shorter and matches no
  // model.
  const auto chr = [](uint16_t v, int shift) {
    const char c = static_cast<char>((v >> shift) & 0xFF);
    return std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string();
  };
  // Two characters per register, high byte first, and only the high byte of the third: 0x5156,
  // 0x3634, 0x4B00 gives "QV64K".
  const std::string text = chr(regs[0], 8) + chr(regs[0], 0) + chr(regs[1], 8) + chr(regs[1], 0) + chr(regs[2], 8);
  if (text == "QV64K" || text == "QV64P" || text == "QV64M" || text == "QV19P") {
    id.model = text;
  } else {
    // An unknown model keeps its three registers in hex, such as "? 0000 0000 0000".
    // hasModuleTemperature() is true for it, as only "QV19P" is excluded.
    char buf[40];
    std::snprintf(buf, sizeof buf, "? %04X %04X %04X", regs[0], regs[1], regs[2]);
    id.model = buf;
  }
  return id;
}

// Two digits keep 0x0105 ("1.05") apart from 0x010A ("1.10"). A low byte above 99 takes three
// digits, and the longest text, "255.255", fits the buffer.
std::string firmwareText(uint16_t firmware) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%02u", static_cast<unsigned>(firmware >> 8), static_cast<unsigned>(firmware & 0xFF));
  return buf;
}

std::string readingText(uint16_t start, uint16_t count) {
  struct Range {
    uint16_t first, count;
    const char* all;  // the whole range
    const char* one;  // one channel of it; nullptr for module registers
  };
  static constexpr Range kRanges[] = {
      {RegisterMap::kIdentityFirst, kIdentityCount, "the identity", nullptr},
      {RegisterMap::kStationAddress, 1, "the station address", nullptr},
      {RegisterMap::kBusSpeed, 1, "the bus speed", nullptr},
      {RegisterMap::kModuleTemperature, 1, "the module temperature", nullptr},
      {RegisterMap::kRandomId, 1, "the random identifier", nullptr},
      {RegisterMap::kStopBits, 1, "the stop bits", nullptr},
      {RegisterMap::kParity, 1, "the parity", nullptr},
      {RegisterMap::kTemperatureBase, kChannels, "the temperatures", "the temperature"},
      {RegisterMap::kSensorTypeBase, kChannels, "the sensor types", "the sensor type"},
      {RegisterMap::kOffsetBase, kChannels, "the offsets", "the offset"},
      {RegisterMap::kEnableBase, kChannels, "the channel enables", "the enable"},
      {RegisterMap::kBValueBase, kChannels, "the B values", "the B value"},
      {RegisterMap::kKValueBase, kChannels, "the K values", "the K value"},
      {RegisterMap::kResistanceBase, kChannels, "the resistances", "the resistance"},
  };
  // Computed as unsigned so the sum cannot wrap at 16 bits; a count of 0 is treated as 1. 220 with
  // count 16 ends at 235.
  const unsigned last = unsigned{start} + (count ? count : 1) - 1;
  const std::string regs = count > 1 ? "registers " + std::to_string(start) + ".." + std::to_string(last)
                                     : "register " + std::to_string(start);
  std::string what;
  // A whole range is named first, then a single channel of a block: with the temperatures at 40, a
  // read of one register at 42 is CH3 (42 - 40 + 1). A read of part of a block, such as three
  // channels, matches neither and is described by its register numbers alone.
  for (const Range& r : kRanges) {
    if (start == r.first && count == r.count) {
      what = r.all;
      break;
    }
    if (r.one && count == 1 && start >= r.first && start < r.first + r.count) {
      what = std::string(r.one) + " of CH" + std::to_string(start - r.first + 1);
      break;
    }
  }
  // The bus settings are read in one frame across the module temperature.
  if (what.empty() && start == RegisterMap::kStationAddress && count > 1) what = "the bus settings";
  return "reading " + (what.empty() ? std::string() : what + ", ") + regs;
}

}  // namespace module
