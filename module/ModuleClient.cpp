#include "module/ModuleClient.h"

#include <algorithm>
#include <string>

namespace module {

using modbus::Error;
using modbus::makeError;
using modbus::Status;
using modbus::success;
namespace RM = RegisterMap;

namespace {

// Bytes of line time that one more transaction costs beyond its frames
// (turn-around in the module and the port, scheduling): what decides
// between single writes and one 10 hex frame for a block.
constexpr size_t kFrameOverheadBytes = 8;

std::string channelText(int channel) { return "CH" + std::to_string(channel + 1); }

Error badChannel(int channel, bool allAllowed) {
  return makeError(Status::BadInput, "channel " + std::to_string(channel + 1) + ": 1..16" +
                                         (allAllowed ? " or all allowed" : " allowed"));
}

Error outOfRange(const std::string& what, long long v, long long lo, long long hi) {
  return makeError(Status::BadInput, what + " " + std::to_string(v) + ": " + std::to_string(lo) + ".." +
                                         std::to_string(hi) + " allowed");
}

// The error of a step of a longer job, saying which step it was.
Error during(const Error& e, const std::string& step) {
  Error out = e;
  out.message = step + ": " + e.message;
  return out;
}

std::string settingText(const Difference& d) {
  return (d.channel >= 0 ? channelText(d.channel) + " " : std::string()) + d.field + " " + d.want;
}

std::string listDifferences(const std::vector<Difference>& d) {
  std::string s;
  for (const Difference& x : d) {
    if (!s.empty()) s += "; ";
    s += (x.channel >= 0 ? channelText(x.channel) + " " : std::string()) + x.field + ": module " + x.have +
         ", wanted " + x.want;
  }
  return s;
}

// The port's line as the module's bus setting `address` = `value` makes it;
// nullopt when the port cannot run it.
std::optional<modbus::LineSettings> lineAfter(modbus::LineSettings line, uint16_t address, uint16_t value) {
  switch (address) {
    case RM::kBusSpeed: {
      const auto baud = busSpeedOf(value);
      if (!baud || modbus::speedCodeOf(*baud) < 0) return std::nullopt;
      line.baud = *baud;
      return line;
    }
    case RM::kStopBits:
      if (value == 1 || value > 2) return std::nullopt;
      line.stopBits = value == 2 ? 2 : 1;
      return line;
    case RM::kParity: {
      const auto p = parityOf(value);
      if (!p) return std::nullopt;
      line.parity = *p;
      return line;
    }
    default:
      return line;
  }
}

}  // namespace

Result<std::vector<uint16_t>> ModuleClient::read(uint16_t start, uint16_t count) {
  auto r = master_.readRegisters(station_, start, count);
  if (r || r.status() == Status::BadInput) return r;
  // The line's error, told with what was asked.
  Error e = r.error();
  e.doing = readingText(start, count);
  return e;
}

Result<void> ModuleClient::write(uint16_t address, uint16_t value) {
  return master_.writeRegister(station_, address, value);
}

Result<void> ModuleClient::writeAll(uint16_t base, uint16_t value) {
  std::array<uint16_t, kChannels> v;
  v.fill(value);
  return master_.writeRegisters(station_, base, v);
}

Result<void> ModuleClient::writeChannel(int channel, uint16_t base, uint16_t value) {
  if (channel == kAllChannels) return writeAll(base, value);
  if (channel < 0 || channel >= kChannels) return badChannel(channel, true);
  return write(static_cast<uint16_t>(base + channel), value);
}

Result<Identity> ModuleClient::readIdentity() {
  auto r = read(kIdentityFirst, kIdentityCount);
  if (!r) return r.error();
  return decodeIdentity(std::span<const uint16_t, kIdentityCount>(r->data(), kIdentityCount));
}

Result<std::array<Temperature, kChannels>> ModuleClient::readTemperatures() {
  auto r = read(RM::kTemperatureBase, kChannels);
  if (!r) return r.error();
  std::array<Temperature, kChannels> t;
  for (size_t i = 0; i < kChannels; ++i) t[i].tenths = asSigned((*r)[i]);
  return t;
}

Result<Temperature> ModuleClient::readTemperature(int channel) {
  if (channel < 0 || channel >= kChannels) return badChannel(channel, false);
  auto r = read(static_cast<uint16_t>(RM::kTemperatureBase + channel), 1);
  if (!r) return r.error();
  return Temperature{asSigned((*r)[0])};
}

Result<Temperature> ModuleClient::readModuleTemperature() {
  auto r = read(RM::kModuleTemperature, 1);
  if (!r) return r.error();
  return Temperature{asSigned((*r)[0])};
}

Result<uint16_t> ModuleClient::readRandomId() {
  auto r = read(RM::kRandomId, 1);
  if (!r) return r.error();
  return (*r)[0];
}

Result<std::array<uint16_t, kChannels>> ModuleClient::readResistances() {
  auto r = read(RM::kResistanceBase, kChannels);
  if (!r) return r.error();
  std::array<uint16_t, kChannels> out;
  std::copy_n(r->begin(), kChannels, out.begin());
  return out;
}

Result<std::array<uint16_t, kChannels>> ModuleClient::readSensorTypes() {
  auto r = read(RM::kSensorTypeBase, kChannels);
  if (!r) return r.error();
  std::array<uint16_t, kChannels> out;
  std::copy_n(r->begin(), kChannels, out.begin());
  return out;
}

Result<std::array<bool, kChannels>> ModuleClient::readEnables() {
  auto r = read(RM::kEnableBase, kChannels);
  if (!r) return r.error();
  std::array<bool, kChannels> out;
  for (size_t i = 0; i < kChannels; ++i) out[i] = (*r)[i] != 0;
  return out;
}

Result<uint16_t> ModuleClient::readSensorType(int channel) {
  if (channel < 0 || channel >= kChannels) return badChannel(channel, false);
  auto r = read(static_cast<uint16_t>(RM::kSensorTypeBase + channel), 1);
  if (!r) return r.error();
  return (*r)[0];
}

Result<bool> ModuleClient::readEnabled(int channel) {
  if (channel < 0 || channel >= kChannels) return badChannel(channel, false);
  auto r = read(static_cast<uint16_t>(RM::kEnableBase + channel), 1);
  if (!r) return r.error();
  return (*r)[0] != 0;
}

Result<CommConfig> ModuleClient::readComm() {
  // Station and speed (1E, 1F) and stop bits and parity (22, 23) in one frame
  // across the module temperature and identifier; a model without the module
  // temperature refuses that (exception 02), so then in two.
  std::vector<uint16_t> regs(6, 0);
  auto all = read(RM::kStationAddress, 6);
  if (all) {
    regs = *all;
  } else if (all.status() == Status::Exception && all.error().exceptionCode == 0x02) {
    auto a = read(RM::kStationAddress, 2);
    if (!a) return a.error();
    auto b = read(RM::kStopBits, 2);
    if (!b) return b.error();
    regs = {(*a)[0], (*a)[1], 0, 0, (*b)[0], (*b)[1]};
  } else {
    return all.error();
  }
  return CommConfig{.station = regs[0], .busSpeedCode = regs[1], .stopBitsCode = regs[4], .parityCode = regs[5]};
}

Result<ModuleConfig> ModuleClient::readConfig() {
  ModuleConfig c;
  auto comm = readComm();
  if (!comm) return comm.error();
  c.comm = *comm;
  for (Block b : kConfigBlocks) {
    auto r = read(baseOf(b), kChannels);
    if (!r) return r.error();
    setBlock(c, b, std::span<const uint16_t, kChannels>(r->data(), kChannels));
  }
  return c;
}

Result<std::vector<Difference>> ModuleClient::diff(const ModuleConfig& want, Scope scope) {
  auto have = readConfig();
  if (!have) return have.error();
  return differences(*have, want, scope);
}

Result<void> ModuleClient::followComm(uint16_t address, uint16_t value) {
  if (address == RM::kStationAddress) {
    station_ = static_cast<uint8_t>(value);
    return success();
  }
  const auto line = lineAfter(master_.line(), address, value);
  if (!line) return makeError(Status::BadInput, "the port cannot follow this setting");
  return master_.setLine(*line);
}

Result<WriteReport> ModuleClient::writeConfig(const ModuleConfig& want, Scope scope) {
  auto haveR = readConfig();
  if (!haveR) return haveR.error();
  const ModuleConfig& have = *haveR;
  const std::vector<Difference> diffs = differences(have, want, scope);

  // Refuse before writing anything a bus setting this port could not follow.
  for (const Difference& d : diffs) {
    if (d.channel >= 0) continue;
    if (d.address == RM::kStationAddress && (d.value < kStationMin || d.value > kStationMax))
      return outOfRange("station", d.value, kStationMin, kStationMax);
    if (!lineAfter(master_.line(), d.address, d.value))
      return makeError(Status::BadInput, d.field + " " + d.want + ": the port cannot follow the module there");
  }

  WriteReport report;
  std::vector<Block> written;
  for (Block b : kConfigBlocks) {
    std::vector<const Difference*> inBlock;
    for (const Difference& d : diffs)
      if (d.channel >= 0 && d.address >= baseOf(b) && d.address < baseOf(b) + kChannels) inBlock.push_back(&d);
    if (inBlock.empty()) continue;
    written.push_back(b);
    // One 10 hex frame over first..last differing channel, or single writes,
    // whichever takes less line time.
    const int first = inBlock.front()->channel, last = inBlock.back()->channel;
    const size_t span = static_cast<size_t>(last - first + 1);
    const size_t singles = inBlock.size() * (8 + 8 + kFrameOverheadBytes);
    const size_t block = 9 + 2 * span + 8 + kFrameOverheadBytes;
    if (inBlock.size() > 1 && block < singles) {
      const auto values = blockValues(want, b);
      auto r = master_.writeRegisters(station_, static_cast<uint16_t>(baseOf(b) + first),
                                      std::span<const uint16_t>(values.data() + first, span));
      if (!r)
        return during(r.error(), std::string("writing ") + nameOf(b) + " of " + channelText(first) + ".." +
                                     channelText(last));
      ++report.frames;
    } else {
      for (const Difference* d : inBlock) {
        auto r = write(d->address, d->value);
        if (!r) return during(r.error(), "writing " + settingText(*d));
        ++report.frames;
      }
    }
    for (const Difference* d : inBlock) report.written.push_back(*d);
  }

  // Read back what was written and compare.
  ModuleConfig back = have;
  for (Block b : written) {
    auto r = read(baseOf(b), kChannels);
    if (!r) return during(r.error(), std::string("reading back ") + nameOf(b));
    setBlock(back, b, std::span<const uint16_t, kChannels>(r->data(), kChannels));
  }

  // Bus settings last: each takes effect after its reply, and the port (or
  // the station asked) follows before the next request.
  for (const Difference& d : diffs) {
    if (d.channel >= 0) continue;
    auto r = write(d.address, d.value);
    if (!r) return during(r.error(), "writing " + settingText(d));
    ++report.frames;
    report.written.push_back(d);
    report.commChanged = true;
    auto f = followComm(d.address, d.value);
    if (!f) return during(f.error(), "following " + settingText(d));
  }
  if (report.commChanged) {
    auto comm = readComm();
    if (!comm) return during(comm.error(), "reading back the bus settings");
    back.comm = *comm;
  }

  const std::vector<Difference> still = differences(back, want, scope);
  if (!still.empty())
    return makeError(Status::ReadBackDiffers, "station " + std::to_string(station_) + ": " + listDifferences(still));
  return report;
}

Result<void> ModuleClient::setSensorType(int channel, uint16_t code) {
  if (code > 0xFF) return outOfRange("sensor-type code", code, 0, 255);
  return writeChannel(channel, RM::kSensorTypeBase, code);
}

Result<void> ModuleClient::setEnabled(int channel, bool on) { return writeChannel(channel, RM::kEnableBase, on ? 1 : 0); }

Result<void> ModuleClient::setOffsetTenths(int channel, int tenths) {
  if (channel < 0 || channel >= kChannels) return badChannel(channel, false);
  if (tenths < kOffsetTenthsMin || tenths > kOffsetTenthsMax)
    return makeError(Status::BadInput, "offset " + tenthsText(tenths) + ": -3276.8..3276.7 allowed");
  return write(static_cast<uint16_t>(RM::kOffsetBase + channel), static_cast<uint16_t>(static_cast<int16_t>(tenths)));
}

Result<void> ModuleClient::setK(int channel, int value) {
  if (value < kWideMin || value > kWideMax) return outOfRange("K", value, kWideMin, kWideMax);
  return writeChannel(channel, RM::kKValueBase, static_cast<uint16_t>(value));
}

Result<void> ModuleClient::setB(int channel, int value) {
  if (value < kWideMin || value > kWideMax) return outOfRange("B", value, kWideMin, kWideMax);
  return writeChannel(channel, RM::kBValueBase, static_cast<uint16_t>(value));
}

Result<void> ModuleClient::setModuleStation(int station, bool follow) {
  if (station < kStationMin || station > kStationMax) return outOfRange("station", station, kStationMin, kStationMax);
  auto r = write(RM::kStationAddress, static_cast<uint16_t>(station));
  if (!r || !follow) return r;
  return followComm(RM::kStationAddress, static_cast<uint16_t>(station));
}

Result<void> ModuleClient::setBusSpeed(int baud, bool follow) {
  const auto code = busCodeOf(baud);
  // 43000 is the module's, but no PC port runs it (the window never sends it).
  if (!code || baud == 43000)
    return makeError(Status::BadInput, "bus speed " + std::to_string(baud) +
                                           ": 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200 allowed");
  if (follow && !lineAfter(master_.line(), RM::kBusSpeed, *code))
    return makeError(Status::BadInput, "bus speed " + std::to_string(baud) + ": the port cannot follow the module there");
  auto r = write(RM::kBusSpeed, *code);
  if (!r || !follow) return r;
  return followComm(RM::kBusSpeed, *code);
}

Result<void> ModuleClient::setStopBits(uint16_t code, bool follow) {
  if (code > 2) return makeError(Status::BadInput, "stop-bit code " + std::to_string(code) + ": 0 (1), 1 (1.5), 2 (2) allowed");
  if (follow && code == 1) return makeError(Status::BadInput, "1.5 stop bits: the port cannot follow the module there");
  auto r = write(RM::kStopBits, code);
  if (!r || !follow) return r;
  return followComm(RM::kStopBits, code);
}

Result<void> ModuleClient::setParity(uint16_t code, bool follow) {
  if (code > 2) return makeError(Status::BadInput, "parity code " + std::to_string(code) + ": 0 none, 1 odd, 2 even allowed");
  auto r = write(RM::kParity, code);
  if (!r || !follow) return r;
  return followComm(RM::kParity, code);
}

Result<void> ModuleClient::restart() { return write(RM::kRestart, RM::kRestartValue); }

Result<void> ModuleClient::resetComm() { return write(RM::kResetCommParams, RM::kResetValue); }

}  // namespace module
