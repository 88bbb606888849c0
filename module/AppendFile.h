#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modbus/Result.h"

// A file that grows only at its end, by whole writes: the logs of rows and
// of events stand on it. An existing file is never truncated; it is opened
// unbuffered, so that a write that fails leaves nothing in a buffer for a
// later write or the close, and a write that cannot be made whole is cut
// away again.
namespace module {

class AppendFile {
 public:
  // `sync`: each write is on the disk (fsync) before it returns, so that it
  // outlives a power cut too. Errors: FileError naming the path and the
  // system's reason, or a path that is no regular file.
  static modbus::Result<std::unique_ptr<AppendFile>> open(const std::string& path, bool sync);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Why a write failed (errno), and whether the file is back as it was.
  struct Failure {
    int error = 0;
    bool cutBack = false;
  };
  // `bytes` whole at the end; nullopt when they are there.
  std::optional<Failure> write(std::string_view bytes);

  // Bytes of whole writes (and of what the file held when opened).
  long long size() const { return size_; }
  // Whether the file's last byte was no line break when it was opened: a
  // line cut by an earlier run (a full disk, a crash).
  bool endedCut() const { return endedCut_; }
  const std::string& path() const { return path_; }

 private:
  AppendFile(std::FILE* f, std::string path, bool sync) : f_(f), path_(std::move(path)), sync_(sync) {}
  std::FILE* f_;
  std::string path_;
  bool sync_;
  long long size_ = 0;
  bool endedCut_ = false;
};

}  // namespace module
