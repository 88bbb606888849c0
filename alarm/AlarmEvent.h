#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "alarm/AlarmRules.h"

// What happened to an alarm, as the event log, the monitor's list and the
// service's messages carry it. One event is one JSON line:
// {"time":"2027-01-03T14:28:23.120Z","event":"raised","station":3,"channel":5,
//  "condition":"h","severity":"major","value":85.3,"limit":85}
// "channel" is null for the station's own conditions (stale, no answer);
// "value" is the channel's value (a rate's: unit per minute), null where
// there is none (a failed reading, a sensor at fault); "limit" null for
// the station's conditions and sensor break; a shelving carries "until".
namespace alarms {

enum class EventKind { Raised, Cleared, Acknowledged, Shelved, Unshelved };
// "raised", "cleared", "acknowledged", "shelved", "unshelved".
const char* eventKey(EventKind k);

struct AlarmEvent {
  EventKind kind = EventKind::Raised;
  int64_t utcMs = 0;  // milliseconds since 1970-01-01 UTC
  int station = 0;
  int channel = 0;    // 1..16; 0 for the station's own conditions and a station's shelving
  // Unset for a shelving (it is the channel's, not one condition's).
  std::optional<Condition> condition;
  Severity severity = Severity::Info;
  std::optional<double> value;
  std::optional<double> limit;
  std::optional<int64_t> untilUtcMs;  // Shelved: when the shelving ends
  bool operator==(const AlarmEvent&) const = default;
};

// "2027-01-03T14:28:23.120Z".
std::string utcText(int64_t utcMs);
// The event's JSON line, without a line break. Values are rounded to what
// the module can tell (one decimal; a rate two).
std::string eventJson(const AlarmEvent& e);

}  // namespace alarms
