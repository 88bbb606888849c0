#pragma once
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/Result.h"
#include "module/AppendFile.h"
#include "module/LocalTime.h"  // localStampMs for the time columns
#include "module/ModuleMap.h"

// The temperature log shared by qv64k-cli log and qv64k-monitor, one row per
// station and reading:
//   time,utc_offset_min,station,status,CH1,...,CH16,faults
// time is local "2026-12-31T09:15:02.123" and utc_offset_min the offset from
// UTC in minutes ("480"), so that a spreadsheet opens both as numbers;
// status "ok", "no answer", "bad crc", "exception 02", ...; a value has one
// decimal. A cell is empty for a disabled channel, a measurement fault, and
// every channel of a reading that failed (its status says why); `faults`
// tells the first two apart: "CH3 fault; CH16 off" (empty when every
// channel has its value, or the reading failed).
namespace module {

// "time,utc_offset_min,station,status,CH1,...,CH16,faults" (no line break).
std::string csvHeader();
// The same with each channel's unit where it is known: "CH1 (°C)", "CH2 (mV)";
// an empty unit leaves "CH3".
std::string csvHeader(const std::array<std::string_view, kChannels>& units);
// The units of a header over several stations: a channel's unit where every
// station whose types are known (`types`, one array a station) agrees on it,
// none where they differ.
std::array<std::string_view, kChannels> commonUnits(const std::vector<std::array<uint16_t, kChannels>>& types);
// The status cell of a reading: "ok", "no answer", "bad crc", "exception 02".
std::string csvStatus(const modbus::Error& e);
// The channels whose cell is empty in a good reading and why:
// "CH3 fault; CH16 off"; "" when every channel has its value.
std::string faultsText(const std::array<Temperature, kChannels>& temps, const std::array<bool, kChannels>& enabled);
// One row (no line break):
// "2026-12-31T09:15:02.123,480,1,ok,23.5,,-0.5,...,CH2 fault". A channel
// that is not `enabled` gets an empty cell.
std::string csvRow(const LocalStamp& time, int station, const std::array<Temperature, kChannels>& temps,
                   const std::array<bool, kChannels>& enabled);
// Whether `line` (a file's first line, without its line break) is a header
// of these columns, with or without units: appending to a log of other
// columns (one of time,station,CH1..CH16) would mix two layouts in one file.
bool isCsvHeader(std::string_view line);
// Whether two header lines name the same columns, units aside.
bool sameCsvColumns(std::string_view a, std::string_view b);
// A reading that failed: its status, every channel cell empty.
std::string csvFailedRow(const LocalStamp& time, int station, const modbus::Error& e);

// A log file opened for appending: an existing file is never truncated, and
// the header is written only when the file is new (or empty); a file whose
// last row was cut gets a line break first. Every row goes to the system as
// it is appended, so a crash of the program loses no row that was appended,
// and a row that cannot be written whole (a full disk) is cut away again:
// the file holds whole rows only.
class CsvLogFile {
 public:
  // Errors: FileError naming the path and the system's reason, a path that
  // is no regular file (a FIFO would block, a device swallow the rows), or
  // an existing file whose first line names other columns than `header`
  // (units and a byte-order mark aside).
  // `header` starts a new file (another for the log of several lines).
  // `bom`: a new file starts with a UTF-8 byte-order mark (Excel then shows
  // the units' "°C"; LibreOffice's plain import takes the mark for text).
  static modbus::Result<std::unique_ptr<CsvLogFile>> open(const std::string& path,
                                                          const std::string& header = csvHeader(), bool bom = false);
  // What open would refuse, before there is a header to give it: the path
  // opens for appending (a new file is made, empty) and an existing file
  // starts with a header of the columns of `header`. Errors as open's.
  static modbus::Result<void> check(const std::string& path, const std::string& header = csvHeader());
  ~CsvLogFile();
  CsvLogFile(const CsvLogFile&) = delete;
  CsvLogFile& operator=(const CsvLogFile&) = delete;

  // Writes `row` and a line break. Errors: FileError naming the system's
  // reason ("No space left on device"); the file is then as before.
  modbus::Result<void> append(std::string_view row);
  const std::string& path() const;
  uint64_t rows() const { return rows_; }

 private:
  explicit CsvLogFile(std::unique_ptr<AppendFile> file) : file_(std::move(file)) {}
  modbus::Result<void> writeWhole(std::string_view bytes);
  std::unique_ptr<AppendFile> file_;
  uint64_t rows_ = 0;
};

}  // namespace module
