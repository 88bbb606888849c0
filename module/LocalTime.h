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

// Local time split for spreadsheets as they open a CSV without options:
// Calc takes "2026-12-31T09:15:02.123" for a date-time (the same with a
// blank, or with an offset, for text), and "+08:00" for text or a time of
// day; so the local time with milliseconds, and the offset from UTC in
// minutes on its own, a plain number.
struct LocalStamp {
  std::string time;    // "2026-12-31T09:15:02.123"
  std::string offset;  // minutes east of UTC: "480", "-210", "0"
};
LocalStamp localStampMs(std::chrono::system_clock::time_point t);

}  // namespace module
