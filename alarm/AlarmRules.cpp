/*
 * Translates conditions and severities to and from their text keys and looks up single entries in
 * a set of rules. Both directions use the same tables, indexed by enum value, so a key from one
 * function is found again by its counterpart. The lookups hand out pointers into the rules
 * themselves, valid only while those live unchanged.
 */
#include "alarm/AlarmRules.h"

#include <algorithm>

namespace alarms {

namespace {
// In the order of Condition: index 5 is SensorBreak, so a new enum value needs its key at the same
// place.
constexpr const char* kConditionKeys[kConditions] = {"hh", "h", "l", "ll", "rate", "sensor_break", "stale", "no_answer"};
constexpr const char* kSeverityKeys[] = {"info", "minor", "major", "critical"};
}  // namespace

const char* conditionKey(Condition c) { return kConditionKeys[static_cast<int>(c)]; }

std::optional<Condition> conditionOf(std::string_view key) {
  for (int i = 0; i < kConditions; ++i)
    if (key == kConditionKeys[i]) return static_cast<Condition>(i);
  return std::nullopt;
}

bool isStationCondition(Condition c) { return c == Condition::Stale || c == Condition::NoAnswer; }

const char* severityKey(Severity s) { return kSeverityKeys[static_cast<int>(s)]; }

std::optional<Severity> severityOf(std::string_view key) {
  for (int i = 0; i < 4; ++i)
    if (key == kSeverityKeys[i]) return static_cast<Severity>(i);
  return std::nullopt;
}

const Limit* ChannelRules::limitOf(Condition c) const {
  const std::optional<Limit>* p = nullptr;
  switch (c) {
    case Condition::HighHigh: p = &hh; break;
    case Condition::High: p = &h; break;
    case Condition::Low: p = &this->l; break;
    case Condition::LowLow: p = &ll; break;
    default: return nullptr;
  }
  // p is set here, since the default case has returned; a limit that is not set gives nullptr.
  return *p ? &**p : nullptr;
}

// Works on its own copy; an empty `polled` leaves no station.
AlarmRules forStations(AlarmRules rules, const std::vector<int>& polled) {
  std::erase_if(rules.stations, [&polled](const auto& entry) {
    return std::find(polled.begin(), polled.end(), entry.first) == polled.end();
  });
  return rules;
}

const StationRules* AlarmRules::station(int s) const {
  auto it = stations.find(s);
  return it == stations.end() ? nullptr : &it->second;
}

}  // namespace alarms
