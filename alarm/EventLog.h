#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alarm/AlarmEvent.h"
#include "modbus/Result.h"
#include "module/AppendFile.h"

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
  // Several at once (those of one reading), synced once: all or none.
  modbus::Result<void> append(const std::vector<AlarmEvent>& events);
  const std::string& path() const;
  uint64_t events() const { return events_; }

 private:
  explicit EventLogFile(std::unique_ptr<module::AppendFile> file) : file_(std::move(file)) {}
  std::unique_ptr<module::AppendFile> file_;
  uint64_t events_ = 0;
};

}  // namespace alarms
