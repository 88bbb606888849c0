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
// the header is written only when the file is new (or empty); a file whose
// last row was cut gets a line break first. Every row goes to the system as
// it is appended, so a crash of the program loses no row that was appended,
// and a row that cannot be written whole (a full disk) is cut away again:
// the file holds whole rows only.
class CsvLogFile {
 public:
  // Errors: FileError naming the path and the system's reason.
  // `header` starts a new file (another for the log of several lines).
  static modbus::Result<std::unique_ptr<CsvLogFile>> open(const std::string& path,
                                                          const std::string& header = csvHeader());
  ~CsvLogFile();
  CsvLogFile(const CsvLogFile&) = delete;
  CsvLogFile& operator=(const CsvLogFile&) = delete;

  // Writes `row` and a line break. Errors: FileError naming the system's
  // reason ("No space left on device"); the file is then as before.
  modbus::Result<void> append(std::string_view row);
  const std::string& path() const { return path_; }
  uint64_t rows() const { return rows_; }

 private:
  CsvLogFile(std::FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  modbus::Result<void> writeWhole(std::string_view bytes);
  std::FILE* f_;
  std::string path_;
  long long size_ = 0;  // bytes of whole rows
  uint64_t rows_ = 0;
};

}  // namespace module
