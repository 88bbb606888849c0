#include "module/CsvLog.h"

#include <cerrno>
#include <cstring>

namespace module {

using modbus::makeError;
using modbus::Status;

std::string csvHeader() { return csvHeader({}); }

std::string csvHeader(const std::array<std::string_view, kChannels>& units) {
  std::string h = "time,utc_offset,station,status";
  for (int ch = 0; ch < kChannels; ++ch) {
    h += ",CH" + std::to_string(ch + 1);
    const std::string_view unit = units[static_cast<size_t>(ch)];
    if (!unit.empty()) h += " (" + std::string(unit) + ")";
  }
  return h;
}

bool isCsvHeader(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kStart = "time,utc_offset,station,status,CH1";
  if (line.substr(0, kStart.size()) != kStart) return false;
  size_t commas = 0;
  for (char c : line) commas += c == ',';
  return commas == 3 + kChannels;
}

std::string csvStatus(const modbus::Error& e) {
  switch (e.status) {
    case Status::Ok: return "ok";
    case Status::NoAnswer: return "no answer";
    case Status::BadCrc: return "bad crc";
    case Status::WrongStation: return "wrong station";
    case Status::WrongFunction: return "wrong function";
    case Status::BadLength: return "bad length";
    case Status::Exception: {
      char code[16];
      std::snprintf(code, sizeof code, "exception %02X", e.exceptionCode & 0xFF);
      return code;
    }
    default: return modbus::statusText(e.status);
  }
}

namespace {

std::string rowStart(const LocalStamp& time, int station, const std::string& status) {
  return time.time + ',' + time.offset + ',' + std::to_string(station) + ',' + status;
}

}  // namespace

std::string csvRow(const LocalStamp& time, int station, const std::array<Temperature, kChannels>& temps,
                   const std::array<bool, kChannels>& enabled) {
  std::string row = rowStart(time, station, "ok");
  for (size_t i = 0; i < kChannels; ++i) {
    row += ',';
    if (enabled[i] && !temps[i].fault()) row += tenthsText(temps[i].tenths);
  }
  return row;
}

std::string csvFailedRow(const LocalStamp& time, int station, const modbus::Error& e) {
  return rowStart(time, station, csvStatus(e)) + std::string(kChannels, ',');
}

modbus::Result<std::unique_ptr<CsvLogFile>> CsvLogFile::open(const std::string& path, const std::string& header) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  // Appending: the position is the end, so 0 means a new or empty file.
  if (std::fseek(f, 0, SEEK_END) != 0) {
    const int e = errno;
    std::fclose(f);
    return makeError(Status::FileError, path + ": " + std::strerror(e));
  }
  const long size = std::ftell(f);
  if (size > 0) {
    std::string first;
    if (std::FILE* r = std::fopen(path.c_str(), "rb")) {
      for (int c; (c = std::fgetc(r)) != EOF && c != '\n' && first.size() < 4096;) first += static_cast<char>(c);
      std::fclose(r);
    }
    if (!isCsvHeader(first)) {
      std::fclose(f);
      return makeError(Status::FileError, path + ": not a log of these columns (time,utc_offset,station,status,"
                                                 "CH1..CH16); an older log is left as it is, give a new file");
    }
  }
  std::unique_ptr<CsvLogFile> log(new CsvLogFile(f, path));
  if (size == 0) {
    if (auto r = log->append(header); !r) return r.error();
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
