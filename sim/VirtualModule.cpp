/*
 * Simulates a measuring module as a Modbus RTU slave: registers, settings, readings and restarts.
 * handle() drops frames the module would not hear, then answers reads through read() and writes
 * through checkWrite() followed by applyWrite(). Channel settings change at once, but new line
 * settings and restarts only travel in the Outcome, and the caller must pass it to commit() once
 * the reply is out. Readings are computed from the caller's clock and the seed, so a run can be
 * repeated exactly.
 */
#include "sim/VirtualModule.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "codec/Module1.h"

namespace sim {

using namespace RegisterMap;

// Case does not matter. The single letters stand for the 64 models only, so "p" gives QV64P and
// QV19P has to be spelled out.
std::optional<Model> parseModel(std::string_view text) {
  std::string t(text);
  // The parameter is unsigned char because toupper is undefined for negative char values.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
  if (t == "QV64K" || t == "K") return Model::QV64K;
  if (t == "QV64P" || t == "P") return Model::QV64P;
  if (t == "QV64M" || t == "M") return Model::QV64M;
  if (t == "QV19P") return Model::QV19P;
  return std::nullopt;
}

const char* modelName(Model m) {
  switch (m) {
    case Model::QV64K: return "QV64K";
    case Model::QV64P: return "QV64P";
    case Model::QV64M: return "QV64M";
    case Model::QV19P: return "QV19P";
  }
  return "?";
}

namespace {

// The sum is done in int, so a block near the top of the address space does not wrap.
bool inRange(uint16_t a, uint16_t base, int count = kChannels) {
  return a >= base && a < base + count;
}

// Typical reading of a sensor type in tenths: what such a channel measures on
// a test bench (room, oven, furnace).
int32_t baseReading(uint16_t type) {
  using namespace SensorType;
  switch (type) {
    case PT100: case PT1000: case PT100_3W: case PT1000_3W: return 231;
    case NTC: return 248;
    case K: return 1205;
    case J: return 853;
    case R: return 6502;
    case S: return 7011;
    case T: return 352;
    case E: return 1508;
    case B: return 9004;
    case N: return 2003;
    case RES: return 4700;   // 470.0 ohm
    case MV100: return 125;  // 12.5 mV
    default: return 0;
  }
}

bool isResistanceType(uint16_t type) {
  using namespace SensorType;
  return type == PT100 || type == PT1000 || type == PT100_3W || type == PT1000_3W ||
         type == NTC || type == RES;
}

// Deterministic phase in [0, 2pi) from a seed and a channel.
double phase(uint32_t seed, int channel, int which) {
  // Unsigned arithmetic wraps by definition, so the mix gives the same phase on every platform.
  uint32_t x = seed * 2654435761u + static_cast<uint32_t>(channel) * 40503u +
               static_cast<uint32_t>(which) * 97u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  // The remainder is 0..9999, which keeps the fraction below 1 and the phase below 2 pi.
  return (x % 10000u) / 10000.0 * 2.0 * std::numbers::pi;
}

uint16_t clampU16(double v) {
  // Written as a negation so that NaN also ends up here and never reaches lround.
  if (!(v >= 0)) return 0;
  if (v > 65535) return 65535;
  return static_cast<uint16_t>(std::lround(v));
}

}  // namespace

int32_t simulatedReading(int channel, uint16_t sensorType, int64_t nowMs, uint32_t seed) {
  // Neighbouring channels sit 0.3 apart. Type K on channel index 2 has base 1205 + 6 = 1211,
  // swings by 12.11 tenths over 116 s, and carries a ripple of a quarter of that, 3.7 times as
  // fast.
  const int32_t base = baseReading(sensorType) + channel * 3;
  const double t = static_cast<double>(nowMs) / 1000.0;
  const double period = 90.0 + 13.0 * channel;  // seconds
  // At least half a degree of swing, so that readings near zero still move.
  const double amp = std::max(5.0, std::abs(base) / 100.0);
  const double v = base + amp * std::sin(2 * std::numbers::pi * t / period + phase(seed, channel, 0)) +
                   amp / 4 * std::sin(2 * std::numbers::pi * t / (period / 3.7) + phase(seed, channel, 1));
  return static_cast<int32_t>(std::lround(v));
}

uint16_t simulatedResistance(uint16_t type, int32_t tenths, uint16_t bValue) {
  using namespace SensorType;
  const double t = tenths / 10.0;
  // Callendar-Van Dusen above 0 degrees, good enough below it too for a bench.
  const double pt = 1.0 + 3.9083e-3 * t - 5.775e-7 * t * t;
  switch (type) {
    case PT100: case PT100_3W: return clampU16(100.0 * pt);
    case PT1000: case PT1000_3W: return clampU16(1000.0 * pt);
    case NTC: {
      const double beta = bValue != 0 ? bValue : 3950.0;
      // Beta formula for 10 kohm at 25 degrees (298.15 K), where the exponent is 0. Resistance
      // rises as it gets colder, and clampU16 stops it at 65535.
      return clampU16(10000.0 * std::exp(beta * (1.0 / (t + 273.15) - 1.0 / 298.15)));
    }
    case RES: return clampU16(t);  // the reading is the resistance in tenths
    default: return 0;
  }
}

VirtualModule::VirtualModule(const ModuleSettings& settings, const Options& options, int64_t nowMs)
    : settings_(settings), options_(options), rng_(options.seed), firstPowerUpMs_(nowMs),
      powerUpMs_(nowMs) {
  // One draw here and one per restart in commit(), so a seed fixes the whole sequence of
  // identifiers.
  randomId_ = static_cast<uint16_t>(rng_() & 0xFFFF);
}

// Decides for read() and checkWrite() alike which addresses exist. A register added here also
// needs a branch in read(), which takes whatever is left over for a temperature or a resistance.
VirtualModule::Access VirtualModule::access(uint16_t a) const {
  if (a < kIdentityFirst + kIdentityCount) return Access::ReadOnly;
  switch (a) {
    case kStationAddress: case kBusSpeed: case kStopBits: case kParity:
    case kRestart: case kResetCommParams:
      return Access::ReadWrite;
    case kModuleTemperature:
      return options_.model == Model::QV19P ? Access::None : Access::ReadOnly;
    case kRandomId:
      return Access::ReadOnly;
    default: break;
  }
  if (inRange(a, kTemperatureBase) || inRange(a, kResistanceBase)) return Access::ReadOnly;
  if (inRange(a, kSensorTypeBase) || inRange(a, kOffsetBase) || inRange(a, kEnableBase) ||
      inRange(a, kBValueBase) || inRange(a, kKValueBase))
    return Access::ReadWrite;
  return Access::None;
}

// The fixed value replaces the simulated one, and ramps and steps then act on either. Their clock
// starts at the first power-up, so a restart does not set them back.
int32_t VirtualModule::measured(int ch, int64_t nowMs) const {
  const int32_t unmoved = options_.trueTenths
                              ? *options_.trueTenths
                              : simulatedReading(ch, settings_.channels[static_cast<size_t>(ch)].sensorType, nowMs,
                                                 options_.seed);
  if (options_.ramps.empty() && options_.steps.empty()) return unmoved;
  return movedTenths(ch, unmoved, nowMs - firstPowerUpMs_, options_.ramps, options_.steps);
}

std::optional<uint16_t> VirtualModule::read(uint16_t a, int64_t nowMs) const {
  if (access(a) == Access::None) return std::nullopt;
  const bool q19 = options_.model == Model::QV19P;
  switch (a) {
    case 0: return 0x5156;  // "QV"
    case 1: return q19 ? 0x3139 : 0x3634;  // "19" / "64"
    case 2: {
      const char letter = options_.model == Model::QV64K ? 'K' : options_.model == Model::QV64M ? 'M' : 'P';
      return static_cast<uint16_t>(letter << 8);
    }
    case 3: return kFirmwareVersion;
    case 4: return kChannels;
    case kStationAddress: return settings_.comm.station;
    case kBusSpeed: return settings_.comm.speedCode;
    case kStopBits: return settings_.comm.stopCode;
    case kParity: return settings_.comm.parityCode;
    case kRandomId: return randomId_;
    case kRestart: case kResetCommParams: return 0;  // commands, nothing to read
    case kModuleTemperature: {
      // Warms up after the first power-up, then wanders a little.
      const double up = static_cast<double>(nowMs - firstPowerUpMs_) / 1000.0;
      // Climbs from 26.5 towards 31.0 degrees with a time constant of 600 s, so it is near 29.3
      // after ten minutes, with up to 0.3 of wander on top.
      const double v = 265.0 + 45.0 * (1.0 - std::exp(-std::max(0.0, up) / 600.0)) +
                       3.0 * std::sin(2 * std::numbers::pi * up / 400.0 + phase(options_.seed, 99, 0));
      return static_cast<uint16_t>(static_cast<int16_t>(std::lround(v)));
    }
    default: break;
  }
  auto channelOf = [&](uint16_t base) { return static_cast<int>(a - base); };
  if (inRange(a, kSensorTypeBase)) return settings_.channels[channelOf(kSensorTypeBase)].sensorType;
  if (inRange(a, kOffsetBase))
    return static_cast<uint16_t>(settings_.channels[channelOf(kOffsetBase)].offset);
  if (inRange(a, kEnableBase)) return settings_.channels[channelOf(kEnableBase)].enable;
  if (inRange(a, kBValueBase)) return settings_.channels[channelOf(kBValueBase)].b;
  if (inRange(a, kKValueBase)) return settings_.channels[channelOf(kKValueBase)].k;
  // Every other mapped address has returned by now, so what is not a temperature must be a
  // resistance.
  const bool temp = inRange(a, kTemperatureBase);
  const int ch = temp ? channelOf(kTemperatureBase) : channelOf(kResistanceBase);
  const ChannelSettings& c = settings_.channels[ch];
  // Comes before the open-sensor test, so a disabled channel reads 0 and not a fault.
  if (c.enable == 0) return 0;
  const bool open = options_.openSensors.test(static_cast<size_t>(ch));
  if (temp) {
    if (open) return static_cast<uint16_t>(kFaultTemperature);
    int32_t v = measured(ch, nowMs) + c.offset;
    // The sum is made in 32 bits and limited here, as the cast to 16 bits would turn a value past
    // 32767 negative.
    v = std::clamp<int32_t>(v, -32768, 32767);
    if (v == kFaultTemperature) v += 1;  // a live reading never looks like a fault
    return static_cast<uint16_t>(static_cast<int16_t>(v));
  }
  // An open circuit puts a resistance type at the top of the register's range; the other types
  // have no resistance to show.
  if (open) return isResistanceType(c.sensorType) ? 65535 : 0;
  // Uses the measurement without the offset, which corrects the temperature register only.
  return simulatedResistance(c.sensorType, measured(ch, nowMs), c.b);
}

// Changes nothing, so a write of several registers can be checked in full first. An address that
// cannot be written is reported before its value is looked at.
uint8_t VirtualModule::checkWrite(uint16_t a, uint16_t v, int64_t nowMs) const {
  switch (access(a)) {
    case Access::None: case Access::ReadOnly: return kIllegalAddress;
    case Access::ReadWrite: break;
  }
  switch (a) {
    case kStationAddress: return v >= 1 && v <= 247 ? 0 : kIllegalValue;
    case kBusSpeed: return speedOfBusCode(v) > 0 ? 0 : kIllegalValue;
    case kStopBits: case kParity: return v <= 2 ? 0 : kIllegalValue;
    case kRestart: return v == kRestartValue ? 0 : kIllegalValue;
    case kResetCommParams:
      // The window is open at 1999 ms after power-up and shut at 2000. commit() moves powerUpMs_,
      // so each restart opens it again.
      return v == kResetValue && nowMs - powerUpMs_ < kResetWindowMs ? 0 : kIllegalValue;
    default: break;
  }
  if (inRange(a, kSensorTypeBase)) return SensorType::isKnown(v) ? 0 : kIllegalValue;
  if (inRange(a, kEnableBase)) return v <= 1 ? 0 : kIllegalValue;
  if (inRange(a, kOffsetBase)) {
    // The register holds two's complement: 0xFF80 is -128 and passes, 0x0080 is 128 and is
    // refused.
    const int16_t s = static_cast<int16_t>(v);
    return s >= kOffsetMin && s <= kOffsetMax ? 0 : kIllegalValue;
  }
  return 0;  // K and B take any value
}

void VirtualModule::applyWrite(uint16_t a, uint16_t v, std::optional<CommSettings>& pending,
                               bool& restart) {
  // Copies the current settings on the first use only, so several line registers written by one
  // request add up in the same pending set.
  auto comm = [&]() -> CommSettings& {
    if (!pending) pending = settings_.comm;
    return *pending;
  };
  switch (a) {
    case kStationAddress: comm().station = v; return;
    case kBusSpeed: comm().speedCode = v; return;
    case kStopBits: comm().stopCode = v; return;
    case kParity: comm().parityCode = v; return;
    case kRestart: restart = true; return;
    // Replaces the whole pending set: line settings written earlier in the same request are lost,
    // later ones go on top of the factory values.
    case kResetCommParams: pending = kFactoryComm; return;
    default: break;
  }
  // Writing the value already held leaves the version alone, so it moves only on a real change.
  auto set = [&](auto& field, auto value) {
    if (field != value) {
      field = value;
      ++settingsVersion_;
    }
  };
  if (inRange(a, kSensorTypeBase)) set(settings_.channels[a - kSensorTypeBase].sensorType, v);
  else if (inRange(a, kEnableBase)) set(settings_.channels[a - kEnableBase].enable, v);
  else if (inRange(a, kOffsetBase)) set(settings_.channels[a - kOffsetBase].offset, static_cast<int16_t>(v));
  else if (inRange(a, kBValueBase)) set(settings_.channels[a - kBValueBase].b, v);
  else if (inRange(a, kKValueBase)) set(settings_.channels[a - kKValueBase].k, v);
}

// The high bit of the function code marks an exception: a refused 0x03 is answered as 0x83.
Outcome VirtualModule::exception(uint8_t station, uint8_t function, uint8_t code, std::string why) const {
  Outcome o;
  o.kind = Outcome::Kind::Exception;
  o.reply = Module1::WithCRC({station, static_cast<uint8_t>(function | 0x80), code});
  o.note = "exception " + std::string(code == 1 ? "01" : code == 2 ? "02" : "03") + ": " + why;
  return o;
}

// With start 1000, length 200 and every 5000, time 6100 is 100 into the second outage and silent,
// while 6300 is 300 in and not. A length not below the period means silence for good once it has
// started.
bool Outage::silentAt(int64_t t) const {
  if (startMs < 0 || lengthMs <= 0 || t < startMs) return false;
  const int64_t into = everyMs > 0 ? (t - startMs) % everyMs : t - startMs;
  return into < lengthMs;
}

Outcome VirtualModule::handle(std::span<const uint8_t> f, int64_t nowMs) {
  Outcome o;
  if (restarting(nowMs)) {
    o.note = "ignored: restarting";
    return o;
  }
  // Only requests this module would have answered are put down to the outage; a longer frame for
  // another station gets its own note below.
  if (silent(nowMs) && f.size() >= 1 && (f[0] == 0 || f[0] == settings_.comm.station)) {
    o.note = "ignored: silent (outage)";
    return o;
  }
  // Station, function and two CRC bytes are the least a frame can have.
  if (f.size() < 4) {
    o.note = "ignored: too short";
    return o;
  }
  const uint8_t station = f[0];
  if (station != 0 && station != settings_.comm.station) {
    o.note = "ignored: station " + std::to_string(station);
    return o;
  }
  // Replies carry the address they were asked at: 0 for a request to all
  // (what a Modbus master such as libmodbus matches replies against).
  const uint8_t me = station;
  const uint8_t fn = f[1];
  // Registers travel high byte first. There is no bounds check, so each case tests the frame's
  // length before using it.
  auto word = [&](size_t i) { return static_cast<uint16_t>(f[i] << 8 | f[i + 1]); };
  switch (fn) {
    case 0x03: {
      if (f.size() != 8) break;
      const uint16_t start = word(2), qty = word(4);
      // 125 registers make 250 bytes, which still fits the one-byte count.
      if (qty < 1 || qty > 125) return exception(me, fn, kIllegalValue, "quantity " + std::to_string(qty));
      std::vector<uint8_t> pdu{me, fn, static_cast<uint8_t>(qty * 2)};
      // Counts in 32 bits: two registers from 65535 reach 65536 and end in an address exception,
      // where 16 bits would wrap to register 0.
      for (uint32_t a = start; a < uint32_t{start} + qty; ++a) {
        const auto v = a <= 0xFFFF ? read(static_cast<uint16_t>(a), nowMs) : std::nullopt;
        if (!v) return exception(me, fn, kIllegalAddress, "register " + std::to_string(a) + " not mapped");
        pdu.push_back(static_cast<uint8_t>(*v >> 8));
        pdu.push_back(static_cast<uint8_t>(*v & 0xFF));
      }
      o.kind = Outcome::Kind::Reply;
      o.reply = Module1::WithCRC(std::move(pdu));
      return o;
    }
    case 0x06: {
      if (f.size() != 8) break;
      const uint16_t a = word(2), v = word(4);
      if (uint8_t e = checkWrite(a, v, nowMs))
        return exception(me, fn, e, "write " + std::to_string(v) + " to register " + std::to_string(a));
      // A changed channel setting counts from here on, even if the reply never arrives; line
      // settings and a restart wait in the outcome.
      applyWrite(a, v, o.commAfterReply, o.restartAfterReply);
      o.kind = Outcome::Kind::Reply;
      o.reply = Module1::WithCRC({me, fn, f[2], f[3], f[4], f[5]});
      return o;
    }
    case 0x10: {
      if (f.size() < 9) break;
      const uint16_t start = word(2), qty = word(4);
      const uint8_t count = f[6];
      // Two registers need count 4 and a frame of 13 bytes. A mismatch here is answered with an
      // exception, unlike the wrong lengths that are dropped without a reply.
      if (qty < 1 || qty > 123 || count != qty * 2 || f.size() != size_t{9} + count)
        return exception(me, fn, kIllegalValue, "quantity " + std::to_string(qty) + ", byte count " +
                                                     std::to_string(count));
      // Keeps the 16-bit addresses in the loops below from wrapping. A single register at 0xFFFF
      // gives exactly 0x10000 and passes.
      if (uint32_t{start} + qty > 0x10000) return exception(me, fn, kIllegalAddress, "past the end");
      // All or nothing: check every register before changing any.
      for (uint16_t i = 0; i < qty; ++i) {
        const uint16_t a = static_cast<uint16_t>(start + i), v = word(7 + 2 * i);
        if (uint8_t e = checkWrite(a, v, nowMs))
          return exception(me, fn, e, "write " + std::to_string(v) + " to register " + std::to_string(a));
      }
      for (uint16_t i = 0; i < qty; ++i)
        applyWrite(static_cast<uint16_t>(start + i), word(7 + 2 * i), o.commAfterReply, o.restartAfterReply);
      o.kind = Outcome::Kind::Reply;
      o.reply = Module1::WithCRC({me, fn, f[2], f[3], f[4], f[5]});
      return o;
    }
    default:
      return exception(me, fn, kIllegalFunction, "function " + std::to_string(fn));
  }
  // Reached by the breaks above: a known function in a frame of the wrong length gets no reply.
  o.note = "ignored: malformed request";
  return o;
}

// Has to run after the reply has gone out, as the master still listens at the old settings until
// then. A restart at 10000 with 300 ms of silence is deaf until 10300, and the reset window counts
// from there. firstPowerUpMs_ stays, so warm-up, ramps and outages carry on.
void VirtualModule::commit(const Outcome& o, int64_t nowMs) {
  if (o.commAfterReply && !(*o.commAfterReply == settings_.comm)) {
    settings_.comm = *o.commAfterReply;
    ++settingsVersion_;
  }
  if (o.restartAfterReply) {
    restartEndsMs_ = nowMs + options_.restartSilenceMs;
    powerUpMs_ = restartEndsMs_;
    randomId_ = static_cast<uint16_t>(rng_() & 0xFFFF);
  }
}

}  // namespace sim
