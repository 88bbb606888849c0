/*
 * Reads and writes one module's registers through the Modbus master, and keeps station_ and the
 * port's line in step with what the module was told. The setters check their arguments before
 * sending. writeConfig() is the long path: read the present state, write the differing channel
 * registers in runs, then the bus settings one at a time, then read everything back. A step that
 * fails on the way hands over to putBack(), which undoes the bus settings before it touches the
 * channels. After a followed bus change later requests use the new address or line.
 */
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

// Channels count from 0 in the code and from 1 in messages: channel 0 is "CH1".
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

// A channel below 0 marks a bus setting, which belongs to no channel; the write path tells the two
// kinds apart by the same sign.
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
      // Two tests: the module's code must name a speed, and the port's side must have a code for
      // that speed too.
      const auto baud = busSpeedOf(value);
      if (!baud || modbus::speedCodeOf(*baud) < 0) return std::nullopt;
      line.baud = *baud;
      return line;
    }
    case RM::kStopBits:
      // Code 0 is one stop bit and 2 is two; code 1, which setStopBits() words as 1.5, has no
      // counterpart in the port's line here.
      if (value == 1 || value > 2) return std::nullopt;
      line.stopBits = value == 2 ? 2 : 1;
      return line;
    case RM::kParity: {
      const auto p = parityOf(value);
      if (!p) return std::nullopt;
      line.parity = *p;
      return line;
    }
    // The station address ends up here: it leaves the line as it is, so the early check in
    // writeConfig() does not refuse it.
    default:
      return line;
  }
}

}  // namespace

Result<std::vector<uint16_t>> ModuleClient::read(uint16_t start, uint16_t count) {
  auto r = master_.readRegisters(station_, start, count);
  // Success and a request refused as bad input go back unchanged; other failures get `doing`
  // filled in below.
  if (r || r.status() == Status::BadInput) return r;
  // The line's error, told with what was asked.
  Error e = r.error();
  e.doing = readingText(start, count);
  return e;
}

Result<void> ModuleClient::write(uint16_t address, uint16_t value) {
  return master_.writeRegister(station_, address, value);
}

// One frame with the same value for each channel, so the channels are not set one by one over the
// line.
Result<void> ModuleClient::writeAll(uint16_t base, uint16_t value) {
  std::array<uint16_t, kChannels> v;
  v.fill(value);
  return master_.writeRegisters(station_, base, v);
}

Result<void> ModuleClient::writeChannel(int channel, uint16_t base, uint16_t value) {
  // Tested before the range check, which is meant for a single channel; the readers and
  // setOffsetTenths() do not take kAllChannels.
  if (channel == kAllChannels) return writeAll(base, value);
  if (channel < 0 || channel >= kChannels) return badChannel(channel, true);
  return write(static_cast<uint16_t>(base + channel), value);
}

Result<Identity> ModuleClient::readIdentity() {
  auto r = read(kIdentityFirst, kIdentityCount);
  if (!r) return r.error();
  // The span has a fixed length, so this relies on a successful read holding as many registers as
  // were asked for.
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
  // Any nonzero register counts as on, though setEnabled() writes 1.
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
    // The two zeros stand in for the registers between the pairs, so the indices 0, 1, 4 and 5
    // below fit both ways of reading.
    regs = {(*a)[0], (*a)[1], 0, 0, (*b)[0], (*b)[1]};
  } else {
    // Any other failure, such as no answer, ends the read: splitting the frame helps just against
    // the refused address.
    return all.error();
  }
  return CommConfig{.station = regs[0], .busSpeedCode = regs[1], .stopBitsCode = regs[4], .parityCode = regs[5]};
}

Result<ModuleConfig> ModuleClient::readConfig() {
  ModuleConfig c;
  auto comm = readComm();
  if (!comm) return comm.error();
  c.comm = *comm;
  // One frame per block. The first failure ends the read, so a caller never gets a configuration
  // that is partly filled.
  for (Block b : kConfigBlocks) {
    auto r = read(baseOf(b), kChannels);
    if (!r) return r.error();
    setBlock(c, b, std::span<const uint16_t, kChannels>(r->data(), kChannels));
  }
  return c;
}

Result<std::vector<Difference>> ModuleClient::diff(const ModuleConfig& want, Scope scope) {
  // The wanted values are checked first, so a bad configuration costs no traffic on the bus.
  if (auto checked = checkModuleValues(want, scope); !checked) return checked.error();
  auto have = readConfig();
  if (!have) return have.error();
  return differences(*have, want, scope);
}

// Moves this side after the module has taken a new bus setting: station_ for the address, the
// port's line for the rest. Call it after the write has succeeded; called earlier, the write
// itself would go out where the module is not yet listening.
Result<void> ModuleClient::followComm(uint16_t address, uint16_t value) {
  if (address == RM::kStationAddress) {
    station_ = static_cast<uint8_t>(value);
    return success();
  }
  const auto line = lineAfter(master_.line(), address, value);
  if (!line) return makeError(Status::BadInput, "the port cannot follow this setting");
  return master_.setLine(*line);
}

Result<bool> ModuleClient::answersAt(uint8_t station, const modbus::LineSettings& line) {
  const modbus::LineSettings before = master_.line();
  if (line != before)
    if (auto r = master_.setLine(line); !r) return r.error();
  // Goes to the master directly, because read() would ask station_ and not the station given here.
  auto r = master_.readRegisters(station, kIdentityFirst, kIdentityCount);
  // The old line is restored before the result is looked at, so this happens after a failed
  // request too. If restoring fails, that error is returned in place of the answer.
  if (line != before)
    if (auto back = master_.setLine(before); !back) return back.error();
  if (r.ok()) return true;
  switch (r.status()) {
    case Status::NoAnswer: return false;
    case Status::PortError:
    case Status::BadInput: return r.error();
    default: return true;  // an exception, a garbled or a wrong frame: something answered
  }
}

Result<void> ModuleClient::writeRun(uint16_t start, std::span<const uint16_t> values, WriteOutcome& out) {
  // Counted before sending, so the totals cover failed writes and those of putBack() as well.
  ++out.frames;
  out.registers += static_cast<int>(values.size());
  // A single register goes out by the single-register request, longer runs by the one for several.
  if (values.size() == 1) return write(start, values[0]);
  return master_.writeRegisters(station_, start, values);
}

namespace {

// Adjacent channel registers among `diffs` (in address order within a
// block, as differences() gives them): [first, last) indices into diffs.
std::vector<std::pair<size_t, size_t>> runsOf(const std::vector<Difference>& diffs) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < diffs.size(); ++i) {
    if (diffs[i].channel < 0) continue;
    // The test on second makes sure that i - 1 is the run's last entry, since a skipped bus
    // setting in between ends the run. Differences at CH1, CH2 and CH4 of one block, at indices 0,
    // 1 and 2, give the runs [0, 2) and [2, 3).
    if (!runs.empty() && runs.back().second == i && diffs[i - 1].address + 1 == diffs[i].address)
      runs.back().second = i + 1;
    else
      runs.emplace_back(i, i + 1);
  }
  return runs;
}

std::string runText(const std::vector<Difference>& diffs, std::pair<size_t, size_t> run) {
  const Difference& a = diffs[run.first];
  if (run.second - run.first == 1) return settingText(a);
  const Difference& b = diffs[run.second - 1];
  return a.field + " of " + channelText(a.channel) + ".." + channelText(b.channel);
}

std::vector<uint16_t> runValues(const std::vector<Difference>& diffs, std::pair<size_t, size_t> run) {
  std::vector<uint16_t> v;
  for (size_t i = run.first; i < run.second; ++i) v.push_back(diffs[i].value);
  return v;
}

}  // namespace

// Tries to bring the module back to `before` after a failed step. `attempted` holds what was sent,
// in order, and its first `confirmed` entries were acknowledged; the entries after them may or may
// not have been taken. At the end out.settings is rebuilt from what the module then reads, not
// from what was sent.
void ModuleClient::putBack(const ModuleConfig& before, const std::vector<Difference>& attempted, size_t confirmed,
                           const modbus::LineSettings& lineBefore, uint8_t stationBefore, WriteOutcome& out) {
  // Bus settings first, the newest first: each takes effect after its reply
  // and the port follows it back.
  bool reachable = true;
  // Counts down without wrapping below 0: confirmed = 3 visits 2, 1, 0. A bus setting that was
  // never confirmed is not written again here; the reads further down show whether it took.
  for (size_t i = confirmed; i-- > 0;) {
    const Difference& d = attempted[i];
    if (d.channel >= 0) continue;
    const uint16_t old = *registerAt(before, d.address);
    if (!writeRun(d.address, std::span<const uint16_t>(&old, 1), out) || !followComm(d.address, old)) {
      // The older settings are not tried after a failure, because it is then unknown where the
      // module listens.
      reachable = false;
      break;
    }
  }
  // Even if each write back went through, the port and the station must be where they were at the
  // start; otherwise the reads below would ask in the wrong place.
  if (reachable && (master_.line() != lineBefore || station_ != stationBefore)) reachable = false;

  // Then the channels: only the registers that now differ from before.
  std::optional<ModuleConfig> now, after;
  // If this read fails, no channel is written and each attempted setting is reported as
  // NotPutBack.
  if (reachable)
    if (auto n = readConfig(); n) now = *n;
  if (now) {
    // Only a register that holds what this run wrote goes back: one that
    // holds anything else was not changed by it (or the first read of it was
    // wrong), and writing "before" there could do harm.
    ModuleConfig target = *now;
    // With 5 before and 9 written, a register that now reads 9 goes back to 5, and one that reads
    // 7 stays at 7. One that still reads 5 needs no write.
    for (const Difference& d : attempted)
      if (d.channel >= 0 && *registerAt(*now, d.address) == d.value)
        setRegisterAt(target, d.address, *registerAt(before, d.address));
    // `target` differs from `now` just in the registers chosen above, so the runs sent back hold
    // nothing else.
    const std::vector<Difference> back = differences(*now, target, Scope::Channels);
    for (const auto& run : runsOf(back)) {
      const std::vector<uint16_t> v = runValues(back, run);
      // A run refused goes on to the next; a module gone takes no more.
      if (auto r = writeRun(back[run.first].address, v, out); !r && r.status() != Status::Exception) break;
    }
    // A second read, because the states below must rest on what the module holds after the writes
    // back, not on their replies.
    if (auto a = readConfig(); a) after = *a;
  }

  // Drops the Written entries made before the failure; each is judged anew below.
  out.settings.clear();
  for (size_t i = 0; i < attempted.size(); ++i) {
    const Difference& d = attempted[i];
    const uint16_t old = *registerAt(before, d.address);
    SettingState state = SettingState::NotPutBack;  // unknown counts as not put back
    if (after && *registerAt(*after, d.address) == old) {
      // A write that was not confirmed and did not take is no change at all.
      if (i >= confirmed && *registerAt(*now, d.address) == old) continue;
      state = SettingState::PutBack;
    }
    out.settings.push_back({d, state});
  }
}

// Errors come back in out.error, not as a Result, because the caller also needs out.settings to
// see what was written, put back or left changed. When a check or the first read fails, nothing
// has been written and out.settings is empty.
WriteOutcome ModuleClient::writeConfig(const ModuleConfig& want, Scope scope) {
  WriteOutcome out;
  out.station = station_;
  if (auto checked = checkModuleValues(want, scope); !checked) {
    out.error = checked.error();
    return out;
  }
  auto haveR = readConfig();
  if (!haveR) {
    out.error = haveR.error();
    return out;
  }
  const ModuleConfig have = *haveR;
  // Line and station are noted before the first write; putBack() compares against them to tell
  // whether it still reaches the module.
  const modbus::LineSettings lineBefore = master_.line();
  const uint8_t stationBefore = station_;
  const std::vector<Difference> diffs = differences(have, want, scope);

  // Refuse before writing anything a bus setting this port could not follow.
  for (const Difference& d : diffs) {
    if (d.channel >= 0) continue;
    if (d.address == RM::kStationAddress && (d.value < kStationMin || d.value > kStationMax)) {
      out.error = outOfRange("station", d.value, kStationMin, kStationMax);
      return out;
    }
    if (!lineAfter(master_.line(), d.address, d.value)) {
      out.error = makeError(Status::BadInput, d.field + " " + d.want + ": the port cannot follow the module there");
      return out;
    }
  }

  std::vector<Difference> attempted;
  size_t confirmed = 0;
  auto refused = [&](const Error& e) {
    // The error reported is that of the step that failed; trouble while putting back shows in the
    // setting states instead.
    putBack(have, attempted, confirmed, lineBefore, stationBefore, out);
    out.error = e;
    return out;
  };

  for (const auto& run : runsOf(diffs)) {
    // Entered before the write, because a write without a reply may still have reached the module
    // and putBack() has to look at it. If a run of 3 succeeds and a run of 2 fails, attempted has
    // 5 entries and confirmed is 3.
    attempted.insert(attempted.end(), diffs.begin() + static_cast<std::ptrdiff_t>(run.first),
                     diffs.begin() + static_cast<std::ptrdiff_t>(run.second));
    const std::vector<uint16_t> v = runValues(diffs, run);
    if (auto r = writeRun(diffs[run.first].address, v, out); !r)
      return refused(during(r.error(), "writing " + runText(diffs, run)));
    confirmed = attempted.size();
    for (size_t i = run.first; i < run.second; ++i) out.settings.push_back({diffs[i], SettingState::Written});
  }

  // Bus settings last: each takes effect after its reply, and the port (or
  // the station asked) follows before the next request.
  for (const Difference& d : diffs) {
    if (d.channel >= 0) continue;
    attempted.push_back(d);
    if (auto r = writeRun(d.address, std::span<const uint16_t>(&d.value, 1), out); !r)
      return refused(during(r.error(), "writing " + settingText(d)));
    // Confirmed before the port follows: if following fails, the module has already taken the
    // setting and putBack() must try to undo it.
    confirmed = attempted.size();
    out.settings.push_back({d, SettingState::Written});
    // Set once the module has confirmed, even if following then fails; putBack() does not clear
    // it.
    out.commChanged = true;
    if (auto f = followComm(d.address, d.value); !f) return refused(during(f.error(), "following " + settingText(d)));
  }

  // Everything read back, not only what was written: a block whose first
  // read was wrong would otherwise pass unseen.
  auto back = readConfig();
  // From here on nothing is put back. A failed or differing read sets the error, while
  // out.settings keeps its Written entries.
  if (!back) {
    out.error = during(back.error(), "reading back");
    return out;
  }
  const std::vector<Difference> still = differences(*back, want, scope);
  if (!still.empty())
    out.error = makeError(Status::ReadBackDiffers, "station " + std::to_string(station_) + ": " + listDifferences(still));
  return out;
}

Result<void> ModuleClient::setSensorType(int channel, uint16_t code) {
  // Checked before the channel, so an unknown code is reported first even when the channel is
  // wrong as well.
  if (!sensorNameOf(code))
    return makeError(Status::BadInput, "sensor-type code " + std::to_string(code) + ": the module takes " +
                                           sensorTypesTaken());
  return writeChannel(channel, RM::kSensorTypeBase, code);
}

Result<void> ModuleClient::setEnabled(int channel, bool on) { return writeChannel(channel, RM::kEnableBase, on ? 1 : 0); }

Result<void> ModuleClient::setOffsetTenths(int channel, int tenths) {
  if (channel < 0 || channel >= kChannels) return badChannel(channel, false);
  if (tenths < kModuleOffsetMin || tenths > kModuleOffsetMax)
    return makeError(Status::BadInput, "offset " + tenthsText(tenths) + ": the module takes -12.8..12.7");
  // Negative offsets go out in two's complement: -5 tenths, that is -0.5, is sent as 65531.
  return write(static_cast<uint16_t>(RM::kOffsetBase + channel), static_cast<uint16_t>(static_cast<int16_t>(tenths)));
}

Result<void> ModuleClient::setK(int channel, int value) {
  // The range is tested on the int as given, because the cast below keeps the low 16 bits alone:
  // 65537 would go out as 1.
  if (value < kModuleWordMin || value > kModuleWordMax) return outOfRange("K", value, kModuleWordMin, kModuleWordMax);
  return writeChannel(channel, RM::kKValueBase, static_cast<uint16_t>(value));
}

Result<void> ModuleClient::setB(int channel, int value) {
  if (value < kModuleWordMin || value > kModuleWordMax) return outOfRange("B", value, kModuleWordMin, kModuleWordMax);
  return writeChannel(channel, RM::kBValueBase, static_cast<uint16_t>(value));
}

Result<void> ModuleClient::setModuleStation(int station, bool follow) {
  if (station < kStationMin || station > kStationMax) return outOfRange("station", station, kStationMin, kStationMax);
  auto r = write(RM::kStationAddress, static_cast<uint16_t>(station));
  // Without follow the client goes on asking the old address, so the caller has to deal with the
  // module's new one.
  if (!r || !follow) return r;
  return followComm(RM::kStationAddress, static_cast<uint16_t>(station));
}

Result<void> ModuleClient::setBusSpeed(int baud, bool follow) {
  const auto code = busCodeOf(baud);
  // 43000 is the module's, but no PC port runs it (the window never sends it).
  if (!code || baud == 43000)
    return makeError(Status::BadInput, "bus speed " + std::to_string(baud) +
                                           ": 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200 allowed");
  // Asked before the write: once the module has changed its speed, a port that cannot run it has
  // lost the module.
  if (follow && !lineAfter(master_.line(), RM::kBusSpeed, *code))
    return makeError(Status::BadInput, "bus speed " + std::to_string(baud) + ": the port cannot follow the module there");
  auto r = write(RM::kBusSpeed, *code);
  if (!r || !follow) return r;
  return followComm(RM::kBusSpeed, *code);
}

Result<void> ModuleClient::setStopBits(uint16_t code, bool follow) {
  if (code > 2) return makeError(Status::BadInput, "stop-bit code " + std::to_string(code) + ": 0 (1), 1 (1.5), 2 (2) allowed");
  // Refused up front for the same reason: lineAfter() would turn code 1 down only after the module
  // had switched.
  if (follow && code == 1) return makeError(Status::BadInput, "1.5 stop bits: the port cannot follow the module there");
  auto r = write(RM::kStopBits, code);
  if (!r || !follow) return r;
  return followComm(RM::kStopBits, code);
}

Result<void> ModuleClient::setParity(uint16_t code, bool follow) {
  if (code > 2) return makeError(Status::BadInput, "parity code " + std::to_string(code) + ": 0 none, 1 odd, 2 even allowed");
  auto r = write(RM::kParity, code);
  // Without follow the port keeps its old parity while the module has been told the new one.
  if (!r || !follow) return r;
  return followComm(RM::kParity, code);
}

// Sent once: a module that took the first request restarts, and a retry
// would find nobody and turn a done restart into no answer.
Result<void> ModuleClient::restart() {
  return master_.writeRegister(station_, RM::kRestart, RM::kRestartValue, modbus::Attempts::Once);
}

Result<void> ModuleClient::resetComm() {
  // One attempt, as in restart(). Neither station_ nor the port's line is changed here, so
  // following the module to other bus settings is left to the caller.
  return master_.writeRegister(station_, RM::kResetCommParams, RM::kResetValue, modbus::Attempts::Once);
}

}  // namespace module
