/*
 * Writes an alarm event as one line of JSON, joined by hand in a fixed field order. eventJson()
 * takes its times from utcText(), which does its own calendar arithmetic, and its numbers from
 * appendNumber(), so neither the time zone nor the locale changes the text.
 */
#include "alarm/AlarmEvent.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace alarms {

const char* eventKey(EventKind k) {
  switch (k) {
    case EventKind::Raised: return "raised";
    case EventKind::Cleared: return "cleared";
    case EventKind::Acknowledged: return "acknowledged";
    case EventKind::Shelved: return "shelved";
    case EventKind::Unshelved: return "unshelved";
  }
  return "?";
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the
// C library's time zone state.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead. With years that begin in March the leap day comes last, and
  // one formula fits all months. Day 0 gives era 4, year 369 of the era and day 306 of that year,
  // which is 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// A decimal with `decimals` places and a point, whatever the locale.
void appendFixed(std::string& s, double v, int decimals) {
  const double scale = decimals == 1 ? 10.0 : 100.0;
  double r = std::round(v * scale) / scale;
  if (r == 0) r = 0;  // no "-0.0"
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, decimals);
  s.append(buf, res.ec == std::errc() ? res.ptr : buf);
}

void appendNumber(std::string& s, const char* key, const std::optional<double>& v, int decimals) {
  s += ",\"";
  s += key;
  s += "\":";
  // JSON has no NaN or infinity, so these become null like an unset value.
  if (v && std::isfinite(*v)) appendFixed(s, *v, decimals);
  else s += "null";
}

}  // namespace

std::string utcText(int64_t utcMs) {
  // Rounds down also before 1970, which keeps the milliseconds at 0..999: -1 becomes second -1 and
  // 999 ms, so 1969-12-31T23:59:59.999Z.
  int64_t secs = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
  const int ms = static_cast<int>(utcMs - secs * 1000);
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const int64_t rest = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60), ms);
  return buf;
}

std::string eventJson(const AlarmEvent& e) {
  std::string s = "{\"time\":\"" + utcText(e.utcMs) + "\",\"event\":\"" + eventKey(e.kind) + "\"";
  s += ",\"station\":" + std::to_string(e.station);
  s += ",\"channel\":" + (e.channel > 0 ? std::to_string(e.channel) : std::string("null"));
  s += ",\"condition\":";
  s += e.condition ? "\"" + std::string(conditionKey(*e.condition)) + "\"" : std::string("null");
  s += ",\"severity\":\"" + std::string(severityKey(e.severity)) + "\"";
  // An unset condition compares unequal to Rate, so a shelving takes one decimal.
  const int decimals = e.condition == Condition::Rate ? 2 : 1;
  appendNumber(s, "value", e.value, decimals);
  appendNumber(s, "limit", e.limit, decimals);
  if (e.untilUtcMs) s += ",\"until\":\"" + utcText(*e.untilUtcMs) + "\"";
  s += "}";
  return s;
}

}  // namespace alarms
