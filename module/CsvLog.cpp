#include "module/CsvLog.h"

#include <cerrno>
#include <cstring>

namespace module {

using modbus::makeError;
using modbus::Status;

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
