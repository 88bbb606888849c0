#include "module/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace module {

using modbus::makeError;
using modbus::Status;
namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Temporary files of earlier writes to `path` that were killed before their
// rename ("x.json.tmp123456", older than kStaleTempMinutes) are removed:
// nothing else writes such names, and one that old is no write under way.
void removeStaleTemps(const fs::path& path) {
  std::error_code ec;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = path.filename().string() + ".tmp";
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::error_code e2;
    const auto t = fs::last_write_time(it->path(), e2);
    if (!e2 && now - t > std::chrono::minutes(kStaleTempMinutes) && fs::is_regular_file(it->path(), e2))
      fs::remove(it->path(), e2);
  }
}

void syncFolderOf(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the new name is on disk too
  ::close(fd);
}

// Moves tmp to path; without `overwrite` never over a file that appeared
// meanwhile. 0 or an errno.
int moveInPlace(const std::string& tmp, const std::string& path, bool overwrite) {
  if (overwrite) return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name.
  if (::link(tmp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}
#endif

}  // namespace

namespace {

enum class Use { Replace, Overwrite, Append };

modbus::Result<void> checkTarget(const std::string& path, Use use) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::exists(st)) {
    if (fs::is_directory(st)) return makeError(Status::FileError, path + ": is a folder, not a file");
    // A FIFO or a device would be replaced by a plain file, or block.
    if (!fs::is_regular_file(st)) return makeError(Status::FileError, path + ": is not a regular file");
    if (use == Use::Replace) return makeError(Status::FileError, path + ": exists (not overwritten)");
#ifndef _WIN32
    if (use == Use::Append && ::access(path.c_str(), W_OK) != 0)
      return makeError(Status::FileError, path + ": cannot be written (" + std::strerror(errno) + ")");
#endif
  }
  const fs::path p(path);
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  if (!fs::is_directory(dir, ec))
    return makeError(Status::FileError, path + ": cannot be written (no folder " + dir.string() + ")");
#ifndef _WIN32
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return makeError(Status::FileError, path + ": cannot be written (" + dir.string() + ": " + std::strerror(errno) + ")");
#endif
  return modbus::success();
}

}  // namespace

modbus::Result<void> checkWriteTarget(const std::string& path, bool overwrite) {
  return checkTarget(path, overwrite ? Use::Overwrite : Use::Replace);
}

modbus::Result<void> checkAppendTarget(const std::string& path) { return checkTarget(path, Use::Append); }

modbus::Result<void> writeWholeFile(const std::string& path, std::string_view bytes, bool overwrite) {
  if (auto t = checkWriteTarget(path, overwrite); !t) return t;
  std::error_code ec;

#ifndef _WIN32
  removeStaleTemps(path);
  // An overwritten file keeps its permissions (a 0600 file stays private).
  struct stat old {};
  const bool hadFile = overwrite && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
#endif
  std::random_device rd;
  std::string tmp;
  std::FILE* f = nullptr;
  for (int i = 0; i < 8 && !f; ++i) {
    tmp = path + ".tmp" + std::to_string(rd() % 1000000);
    f = std::fopen(tmp.c_str(), "wbx");  // never over a file that is there
  }
  if (!f) return makeError(Status::FileError, path + ": cannot be written (temporary file " + tmp + ": " +
                                                  std::strerror(errno) + ")");
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  int writeErrno = ok ? 0 : errno;
#ifndef _WIN32
  if (ok && hadFile && ::fchmod(fileno(f), old.st_mode & 07777) != 0) ok = false, writeErrno = errno;
  if (ok && ::fsync(fileno(f)) != 0) ok = false, writeErrno = errno;  // the data is on disk before the name points at it
#endif
  if (std::fclose(f) != 0 && ok) ok = false, writeErrno = errno;
  if (!ok) {
    fs::remove(tmp, ec);
    return makeError(Status::FileError,
                     path + ": write failed" + (writeErrno ? std::string(" (") + std::strerror(writeErrno) + ")" : ""));
  }
#ifndef _WIN32
  if (const int e = moveInPlace(tmp, path, overwrite); e != 0) {
    fs::remove(tmp, ec);
    if (e == EEXIST) return makeError(Status::FileError, path + ": exists (not overwritten)");
    return makeError(Status::FileError, path + ": cannot be written (" + std::strerror(e) + ")");
  }
  syncFolderOf(path);
#else
  if (!overwrite && fs::exists(path, ec)) {
    fs::remove(tmp, ec);
    return makeError(Status::FileError, path + ": exists (not overwritten)");
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    const std::string reason = ec.message();
    fs::remove(tmp, ec);
    return makeError(Status::FileError, path + ": cannot be written (" + reason + ")");
  }
#endif
  return modbus::success();
}

}  // namespace module
