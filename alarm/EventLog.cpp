#include "alarm/EventLog.h"

#include <cstring>

namespace alarms {

using modbus::makeError;
using modbus::Status;

namespace {

modbus::Result<void> writeWhole(module::AppendFile& file, const std::string& bytes) {
  const auto failed = file.write(bytes);
  if (!failed) return modbus::success();
  return makeError(Status::FileError, file.path() + ": write failed (" + std::strerror(failed->error) + ")" +
                                          (failed->cutBack ? "; the file ends with its last whole event"
                                                           : "; the last event may be cut"));
}

}  // namespace

modbus::Result<std::unique_ptr<EventLogFile>> EventLogFile::open(const std::string& path) {
  // An event is there after a crash or a power cut only once the system has
  // it on the disk.
  auto file = module::AppendFile::open(path, true);
  if (!file) return file.error();
  std::unique_ptr<EventLogFile> log(new EventLogFile(std::move(*file)));
  // A line cut by an earlier run ends here; the next event starts its own.
  if (log->file_->endedCut())
    if (auto r = writeWhole(*log->file_, "\n"); !r) return r.error();
  return log;
}

EventLogFile::~EventLogFile() = default;

const std::string& EventLogFile::path() const { return file_->path(); }

modbus::Result<void> EventLogFile::append(const AlarmEvent& e) { return append(std::vector<AlarmEvent>{e}); }

modbus::Result<void> EventLogFile::append(const std::vector<AlarmEvent>& events) {
  if (events.empty()) return modbus::success();
  std::string lines;
  for (const AlarmEvent& e : events) lines += eventJson(e) + "\n";
  if (auto r = writeWhole(*file_, lines); !r) return r;
  events_ += events.size();
  return modbus::success();
}

}  // namespace alarms
