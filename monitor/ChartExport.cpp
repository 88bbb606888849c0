#include "monitor/ChartExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "module/CsvLog.h"

namespace monitor {

void RecentCycles::add(const CycleRow& r) {
  rows_.push_back(r);
  while (rows_.size() > kMaxRows) rows_.pop_front();
}

modbus::Result<size_t> writeCyclesCsv(const std::string& path, const RecentCycles& cycles, int64_t fromMs) {
  using modbus::Status;
  // Beside the file first, then renamed: a failed export leaves an older file whole.
  const std::string tmp = path + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return modbus::makeError(Status::FileError, path + ": " + std::strerror(errno));
  size_t n = 0;
  bool ok = std::fprintf(f, "%s\n", module::csvHeader().c_str()) > 0;
  for (const CycleRow& r : cycles.rows()) {
    if (!ok) break;
    if (r.ms < fromMs) continue;
    const module::LocalStamp time = module::localStampMs(r.wall);
    const std::string row =
        r.ok ? module::csvRow(time, r.station, r.temps, r.enabled) : module::csvFailedRow(time, r.station, r.error);
    ok = std::fprintf(f, "%s\n", row.c_str()) > 0;
    ++n;
  }
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    return modbus::makeError(Status::FileError, path + ": " + std::strerror(ok ? errno : err));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    return modbus::makeError(Status::FileError, path + ": " + ec.message());
  }
  return n;
}

}  // namespace monitor
