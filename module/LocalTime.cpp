/*
 * Formats a time point as local wall-clock text and its distance from UTC. partsOf() does the
 * work: it splits off the milliseconds, has the C library break the seconds down both as local
 * time and as UTC, and takes the offset from the difference. The offset is thus the one in force
 * at that instant, daylight saving included, and the public functions just join the parts.
 */
#include "module/LocalTime.h"

#include <cstdio>
#include <ctime>

namespace module {

namespace {

// Seconds of a broken-down time counted as if it were UTC (days from the
// civil date, proleptic Gregorian), so local minus UTC is the offset.
long long secondsOf(const std::tm& t) {
  long long y = t.tm_year + 1900;
  const int m = t.tm_mon + 1;
  // January and February count as months 10 and 11 of the year before, which puts a leap day at
  // the year's end. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and so day 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

struct Parts {
  std::tm local{};
  long long frac = 0;       // milliseconds
  long long offsetMin = 0;  // local minus UTC
};

Parts partsOf(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms / 1000;
  long long frac = ms % 1000;
  // Division rounds toward zero: -1 ms gives second 0 and rest -1, which becomes second -1 and 999
  // ms.
  if (frac < 0) {  // before 1970
    frac += 1000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm local{}, utc{};
#ifdef _WIN32
  localtime_s(&local, &tt);
  gmtime_s(&utc, &tt);
#else
  localtime_r(&tt, &local);
  gmtime_r(&tt, &utc);
#endif
  // The offset is the local wall clock minus UTC, in whole minutes.
  return Parts{local, frac, (secondsOf(local) - secondsOf(utc)) / 60};
}

std::string offsetText(long long offsetMin) {
  // The sign is printed apart from the digits, since -30 / 60 is 0 and would lose it: -30 gives
  // "-00:30", -210 gives "-03:30".
  const long long absMin = offsetMin < 0 ? -offsetMin : offsetMin;
  char out[48];
  std::snprintf(out, sizeof out, "%c%02lld:%02lld", offsetMin < 0 ? '-' : '+', absMin / 60, absMin % 60);
  return out;
}

std::string dateTime(const Parts& p, char separator, bool withMs) {
  char msText[8] = "";
  if (withMs) std::snprintf(msText, sizeof msText, ".%03lld", p.frac);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d%c%02d:%02d:%02d%s", p.local.tm_year + 1900, p.local.tm_mon + 1,
                p.local.tm_mday, separator, p.local.tm_hour, p.local.tm_min, p.local.tm_sec, msText);
  return out;
}

std::string format(std::chrono::system_clock::time_point t, bool withMs) {
  const Parts p = partsOf(t);
  return dateTime(p, 'T', withMs) + offsetText(p.offsetMin);
}

}  // namespace

std::string isoTime(std::chrono::system_clock::time_point t) { return format(t, false); }

std::string isoTimeMs(std::chrono::system_clock::time_point t) { return format(t, true); }

LocalStamp localStampMs(std::chrono::system_clock::time_point t) {
  // One conversion feeds both fields, so time and offset belong to the same instant.
  const Parts p = partsOf(t);
  return {dateTime(p, 'T', true), std::to_string(p.offsetMin)};
}

}  // namespace module
