#pragma once
#include <string>
#include <string_view>

#include "alarm/AlarmRules.h"
#include "modbus/Result.h"

// The alarm file: JSON, UTF-8, versioned like the configuration file and
// the plan; the same file serves every program.
// {"format": "qv64k-alarms", "version": 1,
//  "stations": [{"stations": "1-4,7", "no_answer": "major", "stale": "minor",
//                "stale_after_periods": 3, "sensor_break": "off",
//                "channels": [{"channels": "1-16", "hh": 90, "h": 80, "l": 5, "ll": 0,
//                              "deadband": 1, "on_delay_s": 5, "off_delay_s": 10,
//                              "rate": {"per_min": 5, "window_s": 60},
//                              "severity": {"hh": "critical", "h": "major"}}]}]}
// A station or a channel is named once in the file. Every field but
// "format", "version", "stations" and the lists is optional; an unknown key
// is refused.
namespace alarms {

inline constexpr const char* kAlarmFormat = "qv64k-alarms";
inline constexpr int kAlarmVersion = 1;
inline constexpr size_t kMaxAlarmFileBytes = 1024 * 1024;

// The first bad field, by name.
struct AlarmFileProblem {
  std::string file;
  std::string field;    // "stations[2].channels[1].deadband"; empty when no JSON
  std::string value;    // as written (JSON text), empty if missing
  std::string allowed;
};
// "alarms.json: stations[2].channels[1].deadband = -1; allowed: a number 0 or more"
std::string describe(const AlarmFileProblem& p);

// Checks every field; the first bad one is a FileError whose message is
// describe(). The JSON limits of module/JsonReader.h hold.
modbus::Result<AlarmRules> parseAlarmFile(std::string_view text, const std::string& file,
                                          AlarmFileProblem* problem = nullptr);
// Read as every file a user hands in (platform::readCapped).
modbus::Result<AlarmRules> readAlarmFile(const std::string& path, AlarmFileProblem* problem = nullptr);

// The file's text (ending in a line break): stations with the same rules
// share one entry, channels with the same rules one entry of a station;
// fields at their defaults are left out. parseAlarmFile reads it back equal.
std::string alarmFileText(const AlarmRules& rules);
// Written whole or not at all (a temporary file beside it, renamed).
modbus::Result<void> writeAlarmFile(const std::string& path, const AlarmRules& rules);

}  // namespace alarms
