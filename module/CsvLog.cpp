#include "module/CsvLog.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

namespace {

// Cuts the file back to `size` bytes: what a failed write left of a row.
bool truncateTo(std::FILE* f, long long size) {
#ifdef _WIN32
  return _chsize_s(_fileno(f), size) == 0;
#else
  return ::ftruncate(fileno(f), static_cast<off_t>(size)) == 0;
#endif
}

}  // namespace

modbus::Result<std::unique_ptr<CsvLogFile>> CsvLogFile::open(const std::string& path, const std::string& header) {
  // Read and append: the last byte tells whether a cut row ends the file.
  std::FILE* f = std::fopen(path.c_str(), "a+b");
  if (!f) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  // Unbuffered: a row that fails leaves nothing behind in a buffer that a
  // later write or the close would still put out.
  std::setvbuf(f, nullptr, _IONBF, 0);
  if (std::fseek(f, 0, SEEK_END) != 0) {
    const int e = errno;
    std::fclose(f);
    return makeError(Status::FileError, path + ": " + std::strerror(e));
  }
  const long long size = std::ftell(f);
  bool cutRow = false;
  if (size > 0 && std::fseek(f, -1, SEEK_END) == 0) cutRow = std::fgetc(f) != '\n';
  std::fseek(f, 0, SEEK_END);
  std::unique_ptr<CsvLogFile> log(new CsvLogFile(f, path));
  log->size_ = size < 0 ? 0 : size;
  if (size == 0) {
    if (auto r = log->append(header); !r) return r.error();
    log->rows_ = 0;
  } else if (cutRow) {
    // A row cut by an earlier run (a full disk, a crash) ends here, so the
    // next one starts on a line of its own.
    if (auto r = log->writeWhole("\n"); !r) return r.error();
  }
  return log;
}

CsvLogFile::~CsvLogFile() { std::fclose(f_); }

modbus::Result<void> CsvLogFile::writeWhole(std::string_view bytes) {
  std::clearerr(f_);
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size() && std::fflush(f_) == 0;
  if (ok) {
    size_ += static_cast<long long>(bytes.size());
    return modbus::success();
  }
  const int e = errno ? errno : EIO;
  // Only whole rows stay: the file goes back to where this write began.
  const bool cut = truncateTo(f_, size_);
  std::clearerr(f_);
  return makeError(Status::FileError, path_ + ": write failed (" + std::strerror(e) + ")" +
                                          (cut ? "; the file ends with its last whole row"
                                               : "; the last row may be cut"));
}

modbus::Result<void> CsvLogFile::append(std::string_view row) {
  std::string line(row);
  line += '\n';
  if (auto r = writeWhole(line); !r) return r;
  ++rows_;
  return modbus::success();
}

}  // namespace module
