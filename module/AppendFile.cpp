#include "module/AppendFile.h"

#include <cerrno>
#include <cstring>

#include "module/WholeFile.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace module {

using modbus::makeError;
using modbus::Status;

namespace {

// Cuts the file back to `size` bytes: what a failed write left.
bool truncateTo(std::FILE* f, long long size) {
#ifdef _WIN32
  return _chsize_s(_fileno(f), size) == 0;
#else
  return ::ftruncate(fileno(f), static_cast<off_t>(size)) == 0;
#endif
}

bool syncFile(std::FILE* f) {
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return ::fsync(fileno(f)) == 0;
#endif
}

}  // namespace

modbus::Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::string& path, bool sync) {
  if (auto t = checkAppendTarget(path); !t) return t.error();
  // Read and append: the last byte tells whether a cut line ends the file.
  std::FILE* f = std::fopen(path.c_str(), "a+b");
  if (!f) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  std::setvbuf(f, nullptr, _IONBF, 0);
  if (std::fseek(f, 0, SEEK_END) != 0) {
    const int e = errno;
    std::fclose(f);
    return makeError(Status::FileError, path + ": " + std::strerror(e));
  }
  // A failed write is cut back to this size: a wrong one would cut away rows.
#ifdef _WIN32
  const long long size = _ftelli64(f);
#else
  const long long size = ::ftello(f);
#endif
  if (size < 0) {
    const int e = errno;
    std::fclose(f);
    return makeError(Status::FileError, path + ": " + std::strerror(e));
  }
  std::unique_ptr<AppendFile> file(new AppendFile(f, path, sync));
  file->size_ = size;
  if (file->size_ > 0 && std::fseek(f, -1, SEEK_END) == 0) file->endedCut_ = std::fgetc(f) != '\n';
  std::fseek(f, 0, SEEK_END);
  return file;
}

AppendFile::~AppendFile() { std::fclose(f_); }

std::optional<AppendFile::Failure> AppendFile::write(std::string_view bytes) {
  std::clearerr(f_);
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size() && std::fflush(f_) == 0 &&
                  (!sync_ || syncFile(f_));
  if (ok) {
    size_ += static_cast<long long>(bytes.size());
    return std::nullopt;
  }
  Failure failure{errno ? errno : EIO, false};
  failure.cutBack = truncateTo(f_, size_);
  std::clearerr(f_);
  return failure;
}

}  // namespace module
