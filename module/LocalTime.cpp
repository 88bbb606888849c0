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
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

std::string format(std::chrono::system_clock::time_point t, bool withMs) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms / 1000;
  long long frac = ms % 1000;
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
  const long long offsetMin = (secondsOf(local) - secondsOf(utc)) / 60;
  const long long absMin = offsetMin < 0 ? -offsetMin : offsetMin;
  char msText[8] = "";
  if (withMs) std::snprintf(msText, sizeof msText, ".%03lld", frac);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%s%c%02lld:%02lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, msText,
                offsetMin < 0 ? '-' : '+', absMin / 60, absMin % 60);
  return out;
}

}  // namespace

std::string isoTime(std::chrono::system_clock::time_point t) { return format(t, false); }

std::string isoTimeMs(std::chrono::system_clock::time_point t) { return format(t, true); }

}  // namespace module
