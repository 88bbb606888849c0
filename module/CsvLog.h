#pragma once
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "modbus/Result.h"
#include "module/LocalTime.h"  // isoTimeMs for the time column
#include "module/ModuleMap.h"

// The temperature log shared by qv64k-cli log and qv64k-monitor:
// time,station,CH1,...,CH16 with the time as ISO 8601 local time with
// milliseconds and UTC offset, one decimal per temperature, an empty cell
// for a measurement fault.
namespace module {

// "time,station,CH1,...,CH16" (no line break).
std::string csvHeader();
// One row (no line break): "2026-12-31T09:15:02.123+08:00,1,23.5,,-0.5,...".
std::string csvRow(std::string_view time, int station, const std::array<Temperature, kChannels>& temps);
// A reading that failed: every temperature cell empty.
std::string csvFailedRow(std::string_view time, int station);

// A log file opened for appending: an existing file is never truncated, and
// the header is written only when the file is new (or empty). Every row is
// flushed to the system as it is appended, so a crash of the program loses
// no row that was appended.
class CsvLogFile {
 public:
  // Errors: FileError naming the path and the system's reason.
  static modbus::Result<std::unique_ptr<CsvLogFile>> open(const std::string& path);
  ~CsvLogFile();
  CsvLogFile(const CsvLogFile&) = delete;
  CsvLogFile& operator=(const CsvLogFile&) = delete;

  // Writes `row` and a line break, then flushes. Errors: FileError.
  modbus::Result<void> append(std::string_view row);
  const std::string& path() const { return path_; }
  uint64_t rows() const { return rows_; }

 private:
  CsvLogFile(std::FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  std::FILE* f_;
  std::string path_;
  uint64_t rows_ = 0;
};

}  // namespace module
