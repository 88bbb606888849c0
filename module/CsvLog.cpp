/*
 * Builds the lines of the temperature log and appends them to a file. The header and both kinds of
 * row have the same cells in the same order: four leading ones, one per channel, then the faults.
 * CsvLogFile::open compares the first line of a file that has content with the wanted header,
 * units aside, and writes the header itself when the file is empty. Rows then go through append to
 * writeWhole, which reports a failed write and whether the file was cut back.
 */
#include "module/CsvLog.h"

#include <cerrno>
#include <cstring>

#include "module/WholeFile.h"

namespace module {

using modbus::makeError;
using modbus::Status;

std::string csvHeader() { return csvHeader({}); }

std::string csvHeader(const std::array<std::string_view, kChannels>& units) {
  std::string h = "time,utc_offset_min,station,status";
  for (int ch = 0; ch < kChannels; ++ch) {
    h += ",CH" + std::to_string(ch + 1);
    const std::string_view unit = units[static_cast<size_t>(ch)];
    if (!unit.empty()) h += " (" + std::string(unit) + ")";
  }
  return h + ",faults";
}

namespace {

// The column names of a header line without their units: "CH1 (°C)" is CH1.
std::string columnsOf(std::string_view line) {
  // The mark has to go first, or a file begun with `bom` would not match a plain header. A '\r' is
  // left over when the line ended in CRLF.
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    // Skips from the space to the closing bracket, and the loop's own step then passes the
    // bracket: "CH1 (°C),CH2" becomes "CH1,CH2". Without a closing bracket the rest of the line is
    // dropped.
    if (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == '(') {
      const size_t close = line.find(')', i);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    out += line[i];
  }
  return out;
}

}  // namespace

bool isCsvHeader(std::string_view line) { return columnsOf(line) == columnsOf(csvHeader()); }

bool sameCsvColumns(std::string_view a, std::string_view b) { return columnsOf(a) == columnsOf(b); }

// The first station sets the unit and a later one that differs clears it: "°C" and "mV" give none,
// and so do an empty unit and "°C". With no stations all units stay empty.
std::array<std::string_view, kChannels> commonUnits(const std::vector<std::array<uint16_t, kChannels>>& types) {
  std::array<std::string_view, kChannels> units{};
  for (size_t i = 0; i < units.size(); ++i) {
    for (size_t k = 0; k < types.size(); ++k) {
      const std::string_view u = unitOf(types[k][i]);
      if (k == 0) {
        units[i] = u;
      } else if (u != units[i]) {
        units[i] = {};
        break;
      }
    }
  }
  return units;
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
      // The mask keeps the code to two hex digits, so the text takes 12 characters plus the
      // terminator and fits the buffer.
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

std::string faultsText(const std::array<Temperature, kChannels>& temps, const std::array<bool, kChannels>& enabled) {
  std::string out;
  for (size_t i = 0; i < kChannels; ++i) {
    // Off wins over fault: a disabled channel is listed as off whatever its reading holds. The
    // parts are joined with "; " because a comma would start a new cell.
    if (enabled[i] && !temps[i].fault()) continue;
    if (!out.empty()) out += "; ";
    out += "CH" + std::to_string(i + 1) + (enabled[i] ? " fault" : " off");
  }
  return out;
}

std::string csvRow(const LocalStamp& time, int station, const std::array<Temperature, kChannels>& temps,
                   const std::array<bool, kChannels>& enabled) {
  std::string row = rowStart(time, station, "ok");
  for (size_t i = 0; i < kChannels; ++i) {
    row += ',';
    // The same test as in faultsText, so a cell left empty here is explained in the last column.
    // The comma above is added either way, which keeps later channels in their columns.
    if (enabled[i] && !temps[i].fault()) row += tenthsText(temps[i].tenths);
  }
  return row + ',' + faultsText(temps, enabled);
}

std::string csvFailedRow(const LocalStamp& time, int station, const modbus::Error& e) {
  // One comma opens each empty channel cell and one more the empty faults cell, so the row is as
  // wide as a good one.
  return rowStart(time, station, csvStatus(e)) + std::string(kChannels + 1, ',');
}

namespace {

// An existing file must start with a header of these columns: rows under
// another header would be read wrong.
modbus::Result<void> headerFits(const std::string& path, const std::string& header) {
  std::string first;
  if (std::FILE* r = std::fopen(path.c_str(), "rb")) {
    // `c` is an int so that EOF differs from the byte 0xFF. The limit of 4096 stops the read early
    // in a file without line breaks.
    for (int c; (c = std::fgetc(r)) != EOF && c != '\n' && first.size() < 4096;) first += static_cast<char>(c);
    std::fclose(r);
  }
  if (first.empty() || sameCsvColumns(first, header)) return modbus::success();
  return makeError(Status::FileError, path + ": not a log of these columns (" + columnsOf(header) +
                                             "); an older log is left as it is, give a new file");
}

}  // namespace

modbus::Result<void> CsvLogFile::check(const std::string& path, const std::string& header) {
  // Comes before fopen, since merely opening a FIFO for appending can block.
  if (auto t = checkAppendTarget(path); !t) return t;
  // Append mode creates a missing file and leaves existing content alone.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  std::fclose(f);
  return headerFits(path, header);
}

modbus::Result<std::unique_ptr<CsvLogFile>> CsvLogFile::open(const std::string& path, const std::string& header,
                                                            bool bom) {
  // A row per poll: written through to the system, not synced.
  auto file = AppendFile::open(path, false);
  if (!file) return file.error();
  const long long size = (*file)->size();
  if (size > 0)
    if (auto fits = headerFits(path, header); !fits) return fits.error();
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<CsvLogFile> log(new CsvLogFile(std::move(*file)));
  if (size == 0) {
    if (auto r = log->append(bom ? "\xEF\xBB\xBF" + header : header); !r) return r.error();
    // append counted the header as a row; rows() is to count readings written since the file was
    // opened.
    log->rows_ = 0;
  } else if (log->file_->endedCut()) {
    // A row cut by an earlier run (a full disk, a crash) ends here, so the
    // next one starts on a line of its own.
    if (auto r = log->writeWhole("\n"); !r) return r.error();
  }
  return log;
}

CsvLogFile::~CsvLogFile() = default;

const std::string& CsvLogFile::path() const { return file_->path(); }

modbus::Result<void> CsvLogFile::writeWhole(std::string_view bytes) {
  // Only whole rows stay: the file goes back to where this write began.
  const auto failed = file_->write(bytes);
  // `failed` holds something when the write went wrong, the reverse of a Result, where true means
  // success.
  if (!failed) return modbus::success();
  return makeError(Status::FileError, path() + ": write failed (" + std::strerror(failed->error) + ")" +
                                          (failed->cutBack ? "; the file ends with its last whole row"
                                                           : "; the last row may be cut"));
}

modbus::Result<void> CsvLogFile::append(std::string_view row) {
  std::string line(row);
  // Row and line break go out in one write, so a failure concerns both together. The count goes up
  // only after success.
  line += '\n';
  if (auto r = writeWhole(line); !r) return r;
  ++rows_;
  return modbus::success();
}

}  // namespace module
