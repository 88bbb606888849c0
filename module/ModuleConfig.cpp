/*
 * Converts a ModuleConfig to and from 16-bit register values, lists where two configurations
 * differ, and checks one before it is written. Channel fields are encoded by registerValue and
 * decoded by setBlock. The block, address and comparison functions build on that pair, so a change
 * of encoding has to be made in both. No state is kept and nothing is sent: the functions work on
 * the configuration passed in, and a writer takes addresses and values from the list of
 * differences.
 */
#include "module/ModuleConfig.h"

#include <cstdio>

#include "modbus/RtuMaster.h"

namespace module {

namespace {

std::string codeText(uint16_t code) { return "code " + std::to_string(code); }

// Text for the have and want sides of a Difference. An enable reads "true" or "false" here, while
// its register value is 1 or 0.
std::string fieldText(const ChannelConfig& ch, Block b) {
  switch (b) {
    case Block::SensorType: return typeText(ch.typeCode);
    case Block::Offset: return tenthsText(ch.offsetTenths);
    case Block::Enable: return ch.enabled ? "true" : "false";
    case Block::BValue: return std::to_string(ch.b);
    case Block::KValue: return std::to_string(ch.k);
  }
  return {};
}

}  // namespace

std::string typeText(uint16_t code) {
  const auto name = sensorNameOf(code);
  return name ? std::string(*name) : codeText(code);
}

std::string busSpeedText(uint16_t code) {
  const auto baud = busSpeedOf(code);
  return baud ? std::to_string(*baud) : codeText(code);
}

// Code 1 has a text although checkModuleValues refuses it: a module may already hold it, and
// differences() then has to show it.
std::string stopBitsText(uint16_t code) {
  switch (code) {
    case 0: return "1";
    case 1: return "1.5";
    case 2: return "2";
    default: return codeText(code);
  }
}

std::string parityText(uint16_t code) {
  const auto name = parityNameOf(code);
  return name ? std::string(*name) : codeText(code);
}

// The offset goes out as two's complement: -5 tenths (-0.5) becomes 65531, which setBlock casts
// back to -5.
uint16_t registerValue(const ChannelConfig& ch, Block b) {
  switch (b) {
    case Block::SensorType: return ch.typeCode;
    case Block::Offset: return static_cast<uint16_t>(ch.offsetTenths);
    case Block::Enable: return ch.enabled ? 1 : 0;
    case Block::BValue: return ch.b;
    case Block::KValue: return ch.k;
  }
  return 0;
}

std::array<uint16_t, kChannels> blockValues(const ModuleConfig& c, Block b) {
  std::array<uint16_t, kChannels> v{};
  for (int i = 0; i < kChannels; ++i) v[static_cast<size_t>(i)] = registerValue(c.channels[static_cast<size_t>(i)], b);
  return v;
}

// Any nonzero enable counts as on, so a register holding 2 is given back as 1 by registerValue.
void setBlock(ModuleConfig& c, Block b, std::span<const uint16_t, kChannels> values) {
  for (size_t i = 0; i < kChannels; ++i) {
    ChannelConfig& ch = c.channels[i];
    const uint16_t v = values[i];
    switch (b) {
      case Block::SensorType: ch.typeCode = v; break;
      case Block::Offset: ch.offsetTenths = static_cast<int16_t>(v); break;
      case Block::Enable: ch.enabled = v != 0; break;
      case Block::BValue: ch.b = v; break;
      case Block::KValue: ch.k = v; break;
    }
  }
}

// Blocks form the outer loop and channels the inner one, so addresses rise within a block and
// neighbouring registers stand next to each other in the list. Offsets that differ on CH3 and CH4
// give base + 2 and then base + 3, which a writer can join into one frame.
std::vector<Difference> differences(const ModuleConfig& have, const ModuleConfig& want, Scope scope) {
  std::vector<Difference> out;
  for (Block b : kConfigBlocks) {
    for (int i = 0; i < kChannels; ++i) {
      const ChannelConfig& h = have.channels[static_cast<size_t>(i)];
      const ChannelConfig& w = want.channels[static_cast<size_t>(i)];
      if (registerValue(h, b) == registerValue(w, b)) continue;
      out.push_back({.channel = i, .field = nameOf(b), .have = fieldText(h, b), .want = fieldText(w, b),
                     .address = static_cast<uint16_t>(baseOf(b) + i), .value = registerValue(w, b)});
    }
  }
  // With Scope::Channels, bus settings that differ are left out of the list. With both, they come
  // after every channel entry and carry channel -1.
  if (scope == Scope::ChannelsAndComm) {
    const CommConfig& h = have.comm;
    const CommConfig& w = want.comm;
    // Order of writing: each takes effect after its reply, so the station
    // goes last and the line follows each change.
    if (h.parityCode != w.parityCode)
      out.push_back({-1, "parity", parityText(h.parityCode), parityText(w.parityCode), RegisterMap::kParity, w.parityCode});
    if (h.stopBitsCode != w.stopBitsCode)
      out.push_back({-1, "stop_bits", stopBitsText(h.stopBitsCode), stopBitsText(w.stopBitsCode), RegisterMap::kStopBits,
                     w.stopBitsCode});
    if (h.busSpeedCode != w.busSpeedCode)
      out.push_back({-1, "baud", busSpeedText(h.busSpeedCode), busSpeedText(w.busSpeedCode), RegisterMap::kBusSpeed,
                     w.busSpeedCode});
    if (h.station != w.station)
      out.push_back({-1, "station", std::to_string(h.station), std::to_string(w.station), RegisterMap::kStationAddress,
                     w.station});
  }
  return out;
}

// Built from the same table that sensorNameOf searches, so the message lists the codes
// checkModuleValues accepts.
std::string sensorTypesTaken() {
  std::string s;
  for (const SensorType& t : sensorTypes()) {
    s += s.empty() ? "" : ", ";
    s += std::string(t.name) + " (" + std::to_string(t.code) + ")";
  }
  return s;
}

// Stops at the first value refused, channels before bus settings, so a message names one value
// even when several are out of range.
modbus::Result<void> checkModuleValues(const ModuleConfig& c, Scope scope) {
  using modbus::makeError;
  using modbus::Status;
  for (int i = 0; i < kChannels; ++i) {
    const ChannelConfig& ch = c.channels[static_cast<size_t>(i)];
    const std::string name = "CH" + std::to_string(i + 1) + " ";
    // Applies to disabled channels too: the enable flag is not looked at.
    if (!sensorNameOf(ch.typeCode))
      return makeError(Status::BadInput, name + "type code " + std::to_string(ch.typeCode) +
                                             ": the module takes " + sensorTypesTaken());
    // The field could hold any int16_t, but the range is narrower: 127 (12.7) passes, 128 (12.8)
    // is refused.
    if (ch.offsetTenths < kModuleOffsetMin || ch.offsetTenths > kModuleOffsetMax)
      return makeError(Status::BadInput, name + "offset " + tenthsText(ch.offsetTenths) +
                                             ": the module takes -12.8..12.7");
    // K and B are 16-bit registers: every value of a ChannelConfig is one the
    // module takes (0..65535).
  }
  // The bus settings stay unchecked in this scope, so a configuration with station 0 still passes.
  if (scope == Scope::Channels) return modbus::success();
  const CommConfig& m = c.comm;
  // 0 is the Modbus broadcast address, so it cannot be given to a single module.
  if (m.station < kStationMin || m.station > kStationMax)
    return makeError(Status::BadInput, "station " + std::to_string(m.station) + ": 1..247 allowed");
  const auto baud = busSpeedOf(m.busSpeedCode);
  // The empty case has to be tested first, as the other two read *baud. Code 0 has no speed and is
  // reported as "baud code 0"; 43000 is a speed of the module but is refused because the PC could
  // not follow it there.
  if (!baud || *baud == 43000 || modbus::speedCodeOf(*baud) < 0)
    return makeError(Status::BadInput, "baud " + busSpeedText(m.busSpeedCode) +
                                           ": the PC follows the module at 1200, 2400, 4800, 9600, 19200, 38400, "
                                           "57600 or 115200");
  // Code 1 is valid on the module but refused here, with the text "stop_bits 1.5".
  if (m.stopBitsCode != 0 && m.stopBitsCode != 2)
    return makeError(Status::BadInput, "stop_bits " + stopBitsText(m.stopBitsCode) + ": the PC follows 1 or 2");
  if (!parityOf(m.parityCode))
    return makeError(Status::BadInput, "parity " + parityText(m.parityCode) + ": none, odd or even allowed");
  return modbus::success();
}

namespace {

// The block and channel of a channel register; false for another address.
bool channelRegister(uint16_t address, Block& block, size_t& channel) {
  // Matches an address to the block whose 16 registers contain it; the offset from the base is the
  // channel, so base + 2 is channel 2, CH3. The two outputs are written only when the result is
  // true.
  for (Block b : kConfigBlocks) {
    if (address >= baseOf(b) && address < baseOf(b) + kChannels) {
      block = b;
      channel = address - baseOf(b);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<uint16_t> registerAt(const ModuleConfig& c, uint16_t address) {
  Block b;
  size_t ch;
  // b and ch have no value until channelRegister returns true, so they may be used only inside
  // this branch.
  if (channelRegister(address, b, ch)) return registerValue(c.channels[ch], b);
  switch (address) {
    case RegisterMap::kStationAddress: return c.comm.station;
    case RegisterMap::kBusSpeed: return c.comm.busSpeedCode;
    case RegisterMap::kStopBits: return c.comm.stopBitsCode;
    case RegisterMap::kParity: return c.comm.parityCode;
    default: return std::nullopt;
  }
}

bool setRegisterAt(ModuleConfig& c, uint16_t address, uint16_t value) {
  Block b;
  size_t ch;
  if (channelRegister(address, b, ch)) {
    // Goes through the whole block so that setBlock stays the one place that decodes a register.
    // The other 15 channels come back unchanged, as encoding and decoding a field gives the same
    // value.
    std::array<uint16_t, kChannels> v = blockValues(c, b);
    v[ch] = value;
    setBlock(c, b, v);
    return true;
  }
  // Values are stored without a range check, a station of 300 included; checkModuleValues is what
  // refuses them.
  switch (address) {
    case RegisterMap::kStationAddress: c.comm.station = value; return true;
    case RegisterMap::kBusSpeed: c.comm.busSpeedCode = value; return true;
    case RegisterMap::kStopBits: c.comm.stopBitsCode = value; return true;
    case RegisterMap::kParity: c.comm.parityCode = value; return true;
    default: return false;
  }
}

}  // namespace module
