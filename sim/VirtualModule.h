#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/RegisterMap.h"
#include "codec/SensorTypes.h"
#include "sim/Faults.h"
#include "sim/LineSettings.h"

namespace sim {

// Models that registers 0..4 name. QV19P has no module temperature register.
enum class Model { QV64K, QV64P, QV64M, QV19P };
std::optional<Model> parseModel(std::string_view text);
const char* modelName(Model m);

// Identity registers 0..4: "QV", "64" (or "19"), the variant letter in the
// high byte, the firmware version, the channel count.
inline constexpr uint16_t kIdentityFirst = 0x0000;
inline constexpr uint16_t kIdentityCount = 5;
inline constexpr uint16_t kFirmwareVersion = 0x0100;

// The sensor-type codes, under the name the module's code has always used.
namespace SensorType = SensorTypes;

struct ChannelSettings {
  uint16_t sensorType = SensorType::PT100;
  uint16_t enable = 1;
  int16_t offset = 0;  // tenths of a degree, -128..127
  uint16_t k = 1000;
  uint16_t b = 3950;  // also the NTC's beta
  bool operator==(const ChannelSettings&) const = default;
};

// What the module keeps over power cycles.
struct ModuleSettings {
  CommSettings comm;
  std::array<ChannelSettings, RegisterMap::kChannels> channels{};
  bool operator==(const ModuleSettings&) const = default;
};

inline constexpr int64_t kResetWindowMs = 2000;
inline constexpr int16_t kOffsetMin = -128, kOffsetMax = 127;

// Modbus exception codes the module answers with.
inline constexpr uint8_t kIllegalFunction = 0x01, kIllegalAddress = 0x02, kIllegalValue = 0x03;

// What to do about one request.
struct Outcome {
  enum class Kind { Reply, Exception, Ignored };
  Kind kind = Kind::Ignored;
  std::vector<uint8_t> reply;  // the whole frame, CRC included; empty when ignored
  std::string note;            // for the log
  // Take effect once the reply has been sent (see VirtualModule::commit).
  std::optional<CommSettings> commAfterReply;
  bool restartAfterReply = false;
};

// A station that stops answering on a schedule: silent from `startMs` after
// the module came up for `lengthMs`, again every `everyMs` (0: once). It
// hears nothing then, as a module whose line driver is cut off.
struct Outage {
  int64_t startMs = -1;  // < 0: never
  int64_t lengthMs = 0;
  int64_t everyMs = 0;
  // Whether the module is silent `sinceStartMs` after it came up.
  bool silentAt(int64_t sinceStartMs) const;
};

// The module's registers and behaviour, on a clock that the caller passes in
// (milliseconds, any origin, not going backwards).
class VirtualModule {
 public:
  struct Options {
    Model model = Model::QV64K;
    std::bitset<RegisterMap::kChannels> openSensors;  // bit n: CHn+1 open
    uint32_t seed = 0;
    int64_t restartSilenceMs = 300;  // deaf while restarting
    Outage outage;
    // Set: every channel measures this (tenths), steady, as in a reference
    // bath; the reading is it plus the channel's offset.
    std::optional<int32_t> trueTenths;
    // Channels that ramp or step on the module's clock.
    std::vector<ChannelRamp> ramps;
    std::vector<ChannelStep> steps;
  };

  VirtualModule(const ModuleSettings& settings, const Options& options, int64_t nowMs);

  // A request whose CRC has been checked (station, function, data, CRC).
  Outcome handle(std::span<const uint8_t> frame, int64_t nowMs);
  // After the reply of `o` has left (or was suppressed): new line settings,
  // or a restart with a new identifier and power-up time.
  void commit(const Outcome& o, int64_t nowMs);

  // Restarting: requests are not heard.
  bool restarting(int64_t nowMs) const { return nowMs < restartEndsMs_; }
  // In an outage of the schedule: requests are not heard.
  bool silent(int64_t nowMs) const { return options_.outage.silentAt(nowMs - firstPowerUpMs_); }
  // A register's value, nullopt when the address is not mapped.
  std::optional<uint16_t> read(uint16_t address, int64_t nowMs) const;

  const ModuleSettings& settings() const { return settings_; }
  const Options& options() const { return options_; }
  uint16_t randomId() const { return randomId_; }
  int64_t powerUpMs() const { return powerUpMs_; }
  // Grows whenever a setting that persists changes.
  uint64_t settingsVersion() const { return settingsVersion_; }

 private:
  enum class Access { None, ReadOnly, ReadWrite };
  Access access(uint16_t address) const;
  // What channel `ch` measures now, tenths, before its offset.
  int32_t measured(int ch, int64_t nowMs) const;
  // 0 when `value` may be written to `address`, else the exception code.
  uint8_t checkWrite(uint16_t address, uint16_t value, int64_t nowMs) const;
  // Applies a checked write; comm registers go to `pendingComm`.
  void applyWrite(uint16_t address, uint16_t value, std::optional<CommSettings>& pendingComm,
                  bool& restart);
  Outcome exception(uint8_t station, uint8_t function, uint8_t code, std::string why) const;

  ModuleSettings settings_;
  Options options_;
  std::mt19937 rng_;
  int64_t firstPowerUpMs_;
  int64_t powerUpMs_;
  int64_t restartEndsMs_ = INT64_MIN;
  uint16_t randomId_ = 0;
  uint64_t settingsVersion_ = 0;
};

// The simulated measurement of a channel, in tenths (degrees; ohms for RES,
// millivolts for +-100mV), before the offset; slowly varying with nowMs.
int32_t simulatedReading(int channel, uint16_t sensorType, int64_t nowMs, uint32_t seed);
// The resistance in ohms that goes with a reading of a resistance-type channel,
// 0 for thermocouples and millivolts.
uint16_t simulatedResistance(uint16_t sensorType, int32_t readingTenths, uint16_t bValue);

}  // namespace sim
