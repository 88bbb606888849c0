#pragma once
#include <chrono>
#include <string>

// Local time as ISO 8601 with the offset from UTC, for time stamps in files
// and logs. The offset is computed, not taken from strftime's %z, which the
// Windows C library writes as a zone name.
namespace module {

// "2026-12-31T09:15:02+08:00" (the `saved` field of a configuration file).
std::string isoTime(std::chrono::system_clock::time_point t);
// "2026-12-31T09:15:02.123+08:00".
std::string isoTimeMs(std::chrono::system_clock::time_point t);

// Local time split for spreadsheets, which read "2026-12-31 09:15:02.123" as
// a date-time but an ISO 8601 text with an offset as text: the local time
// with milliseconds, and the offset from UTC ("+08:00") on its own.
struct LocalStamp {
  std::string time;    // "2026-12-31 09:15:02.123"
  std::string offset;  // "+08:00", "-03:30"
};
LocalStamp localStampMs(std::chrono::system_clock::time_point t);

}  // namespace module
