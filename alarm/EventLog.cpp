#include "alarm/EventLog.h"

#include <cerrno>
#include <cstring>

#include "module/WholeFile.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace alarms {

using modbus::makeError;
using modbus::Status;

namespace {

bool truncateTo(std::FILE* f, long long size) {
#ifdef _WIN32
  return _chsize_s(_fileno(f), size) == 0;
#else
  return ::ftruncate(fileno(f), static_cast<off_t>(size)) == 0;
#endif
}

// An event is there after a crash or a power cut only once the system has
// it on the disk.
bool syncFile(std::FILE* f) {
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return ::fsync(fileno(f)) == 0;
#endif
}

// `bytes` whole at the end of the file, or the file back as it was.
modbus::Result<void> writeWhole(std::FILE* f, const std::string& path, long long& size, const std::string& bytes) {
  std::clearerr(f);
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 && syncFile(f);
  if (ok) {
    size += static_cast<long long>(bytes.size());
    return modbus::success();
  }
  const int e = errno ? errno : EIO;
  const bool cut = truncateTo(f, size);
  std::clearerr(f);
  return makeError(Status::FileError, path + ": write failed (" + std::strerror(e) + ")" +
                                          (cut ? "; the file ends with its last whole event"
                                               : "; the last event may be cut"));
}

}  // namespace

modbus::Result<std::unique_ptr<EventLogFile>> EventLogFile::open(const std::string& path) {
  if (auto t = module::checkAppendTarget(path); !t) return t.error();
  std::FILE* f = std::fopen(path.c_str(), "a+b");
  if (!f) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  // Unbuffered: an event that fails leaves nothing in a buffer for the close.
  std::setvbuf(f, nullptr, _IONBF, 0);
  if (std::fseek(f, 0, SEEK_END) != 0) {
    const int e = errno;
    std::fclose(f);
    return makeError(Status::FileError, path + ": " + std::strerror(e));
  }
  long long size = std::ftell(f);
  if (size < 0) size = 0;
  bool cut = false;
  if (size > 0 && std::fseek(f, -1, SEEK_END) == 0) cut = std::fgetc(f) != '\n';
  std::fseek(f, 0, SEEK_END);
  std::unique_ptr<EventLogFile> log(new EventLogFile(f, path, size));
  // A line cut by an earlier run ends here; the next event starts its own.
  if (cut)
    if (auto r = writeWhole(log->f_, log->path_, log->size_, "\n"); !r) return r.error();
  return log;
}

EventLogFile::~EventLogFile() { std::fclose(f_); }

modbus::Result<void> EventLogFile::append(const AlarmEvent& e) {
  if (auto r = writeWhole(f_, path_, size_, eventJson(e) + "\n"); !r) return r;
  ++events_;
  return modbus::success();
}

}  // namespace alarms
