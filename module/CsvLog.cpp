#include "module/CsvLog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace module {

using modbus::makeError;
using modbus::Status;

namespace {

// Seconds of a broken-down time counted as if it were UTC (days from the
// civil date), so local minus UTC is the offset without strftime's %z,
// which the Windows C library writes as a zone name.
long long secondsOf(const std::tm& t) {
  long long y = t.tm_year + 1900;
  const int m = t.tm_mon + 1;
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

}  // namespace

std::string csvHeader() {
  std::string h = "time,station";
  for (int ch = 1; ch <= kChannels; ++ch) h += ",CH" + std::to_string(ch);
  return h;
}

std::string csvRow(std::string_view time, int station, const std::array<Temperature, kChannels>& temps) {
  std::string row(time);
  row += ',';
  row += std::to_string(station);
  for (const Temperature& t : temps) {
    row += ',';
    if (!t.fault()) row += tenthsText(t.tenths);
  }
  return row;
}

std::string csvFailedRow(std::string_view time, int station) {
  return std::string(time) + ',' + std::to_string(station) + std::string(kChannels, ',');
}

std::string isoTimeMs(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long frac = static_cast<long>(ms % 1000);
  if (frac < 0) {  // before 1970
    frac += 1000;
    --secs;
  }
  std::tm local{}, utc{};
#ifdef _WIN32
  localtime_s(&local, &secs);
  gmtime_s(&utc, &secs);
#else
  localtime_r(&secs, &local);
  gmtime_r(&secs, &utc);
#endif
  const long long offsetMin = (secondsOf(local) - secondsOf(utc)) / 60;
  const long long absMin = offsetMin < 0 ? -offsetMin : offsetMin;
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02lld:%02lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, frac,
                offsetMin < 0 ? '-' : '+', absMin / 60, absMin % 60);
  return out;
}

modbus::Result<std::unique_ptr<CsvLogFile>> CsvLogFile::open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  // Appending: the position is the end, so 0 means a new or empty file.
  if (std::fseek(f, 0, SEEK_END) != 0) {
    const int e = errno;
    std::fclose(f);
    return makeError(Status::FileError, path + ": " + std::strerror(e));
  }
  const long size = std::ftell(f);
  std::unique_ptr<CsvLogFile> log(new CsvLogFile(f, path));
  if (size == 0) {
    if (auto r = log->append(csvHeader()); !r) return r.error();
    log->rows_ = 0;
  }
  return log;
}

CsvLogFile::~CsvLogFile() { std::fclose(f_); }

modbus::Result<void> CsvLogFile::append(std::string_view row) {
  std::string line(row);
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), f_) != line.size() || std::fflush(f_) != 0)
    return makeError(Status::FileError, path_ + ": " + std::strerror(errno));
  ++rows_;
  return modbus::success();
}

}  // namespace module
