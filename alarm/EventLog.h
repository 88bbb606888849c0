#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "alarm/AlarmEvent.h"
#include "modbus/Result.h"

// The alarm event log: one event a JSON line (eventJson), appended. An
// existing file is never truncated; a file whose last line was cut gets a
// line break first. Each event is on the disk (fsync) before append
// returns, and one that cannot be written whole is cut away again: the file
// holds whole lines only.
namespace alarms {

class EventLogFile {
 public:
  // Errors: FileError naming the path and the system's reason, or a path
  // that is no regular file.
  static modbus::Result<std::unique_ptr<EventLogFile>> open(const std::string& path);
  ~EventLogFile();
  EventLogFile(const EventLogFile&) = delete;
  EventLogFile& operator=(const EventLogFile&) = delete;

  // Errors: FileError with the system's reason; the file is then as before.
  modbus::Result<void> append(const AlarmEvent& e);
  const std::string& path() const { return path_; }
  uint64_t events() const { return events_; }

 private:
  EventLogFile(std::FILE* f, std::string path, long long size) : f_(f), path_(std::move(path)), size_(size) {}
  std::FILE* f_;
  std::string path_;
  long long size_ = 0;  // bytes of whole lines
  uint64_t events_ = 0;
};

}  // namespace alarms
