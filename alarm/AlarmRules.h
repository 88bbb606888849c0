#pragma once
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "module/ModuleMap.h"

// What is watched, per station and channel. Limits are in the channel's
// unit (°C for a thermocouple, tenths of the register as a decimal: 85.5),
// never in tenths. Plain data: the alarm file reads into it and writes it.
namespace alarms {

// Channel conditions first, then the station's own.
enum class Condition { HighHigh, High, Low, LowLow, Rate, SensorBreak, Stale, NoAnswer };
inline constexpr int kConditions = 8;
// "hh", "h", "l", "ll", "rate", "sensor_break", "stale", "no_answer": the
// names of the alarm file and of the events.
const char* conditionKey(Condition c);
std::optional<Condition> conditionOf(std::string_view key);
// Whether the condition belongs to the station (channel 0), not a channel.
// Sensor break is a channel's (its register reads as a fault).
bool isStationCondition(Condition c);

enum class Severity { Info, Minor, Major, Critical };
// "info", "minor", "major", "critical".
const char* severityKey(Severity s);
std::optional<Severity> severityOf(std::string_view key);

struct Limit {
  double value = 0;
  Severity severity = Severity::Major;
  bool operator==(const Limit&) const = default;
};

// A change faster than `perMinute` (unit per minute, either way), measured
// between the newest value and one at least `windowS` older.
struct RateRule {
  double perMinute = 0;
  double windowS = 60;
  Severity severity = Severity::Minor;
  bool operator==(const RateRule&) const = default;
};

struct ChannelRules {
  std::optional<Limit> hh, h, l, ll;
  // A raised limit clears only once the value is back past the limit by
  // this much (below h - deadband, above l + deadband).
  double deadband = 0;
  // How long a condition must hold before it is raised, and be gone
  // before it is cleared.
  double onDelayS = 0;
  double offDelayS = 0;
  std::optional<RateRule> rate;
  // Whether anything of the channel is watched.
  bool any() const { return hh || h || l || ll || rate; }
  // The limit of a limit condition (hh, h, l, ll); nullptr for others or none.
  const Limit* limitOf(Condition c) const;
  bool operator==(const ChannelRules&) const = default;
};

// Default severities of a channel's conditions, where the file names none.
inline constexpr Severity kDefaultHighHigh = Severity::Critical;
inline constexpr Severity kDefaultHigh = Severity::Major;
inline constexpr Severity kDefaultLow = Severity::Major;
inline constexpr Severity kDefaultLowLow = Severity::Critical;
inline constexpr Severity kDefaultRate = Severity::Minor;
// Default severities of the conditions that every watched station has.
inline constexpr Severity kDefaultSensorBreak = Severity::Major;
inline constexpr Severity kDefaultStale = Severity::Minor;
inline constexpr Severity kDefaultNoAnswer = Severity::Major;
inline constexpr int kDefaultStaleAfterPeriods = 3;

struct StationRules {
  // nullopt: the condition is off for this station.
  std::optional<Severity> sensorBreak = kDefaultSensorBreak;
  std::optional<Severity> noAnswer = kDefaultNoAnswer;
  std::optional<Severity> stale = kDefaultStale;
  // Stale once no good reading came for this many polling periods.
  int staleAfterPeriods = kDefaultStaleAfterPeriods;
  // CH1..CH16 at 0..15.
  std::array<ChannelRules, module::kChannels> channels{};
  bool operator==(const StationRules&) const = default;
};

// Only the stations named are watched.
struct AlarmRules {
  std::map<int, StationRules> stations;
  const StationRules* station(int s) const;
  bool operator==(const AlarmRules&) const = default;
};

// The rules of the stations of `polled` only: a station of the file that
// the run does not ask gets no stale or no-answer alarm of its own.
AlarmRules forStations(AlarmRules rules, const std::vector<int>& polled);

}  // namespace alarms
