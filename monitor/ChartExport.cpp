/*
 * Keeps the latest polling cycles in a bounded queue and exports those from a given time on as
 * CSV. add() packs each cycle into a smaller record and drops the oldest when the queue is full;
 * writeCyclesCsv() unpacks them into log rows.
 */
#include "monitor/ChartExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "module/CsvLog.h"

namespace monitor {

void RecentCycles::add(const CycleRow& r) {
  KeptCycle k;
  k.ms = r.ms;
  k.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(r.wall.time_since_epoch()).count();
  k.temps = r.temps;
  // Channels 1 and 3 enabled give binary 101, so 5; the export takes the bits apart in the same
  // order.
  for (size_t i = 0; i < r.enabled.size(); ++i)
    if (r.enabled[i]) k.enabledBits = static_cast<uint16_t>(k.enabledBits | 1u << i);
  k.station = static_cast<uint8_t>(r.station);
  k.ok = r.ok;
  k.status = r.error.status;
  k.exceptionCode = static_cast<uint8_t>(r.error.exceptionCode);
  while (rows_.size() >= kMaxRows) rows_.pop_front();
  rows_.push_back(k);
}

modbus::Result<size_t> writeCyclesCsv(const std::string& path, const RecentCycles& cycles, int64_t fromMs) {
  using modbus::Status;
  // Beside the file first, then renamed: a failed export leaves an older file whole.
  const std::string tmp = path + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return modbus::makeError(Status::FileError, path + ": " + std::strerror(errno));
  size_t n = 0;
  bool ok = std::fprintf(f, "%s\n", module::csvHeader().c_str()) > 0;
  for (const KeptCycle& r : cycles.rows()) {
    // After a failed write no further rows are tried; the clean-up below still runs.
    if (!ok) break;
    if (r.ms < fromMs) continue;
    const module::LocalStamp time =
        module::localStampMs(std::chrono::system_clock::time_point(std::chrono::milliseconds(r.wallMs)));
    std::array<bool, module::kChannels> enabled{};
    for (size_t i = 0; i < enabled.size(); ++i) enabled[i] = (r.enabledBits >> i & 1u) != 0;
    const std::string row = r.ok ? module::csvRow(time, r.station, r.temps, enabled)
                                 : module::csvFailedRow(time, r.station, modbus::Error{r.status, r.exceptionCode, {}});
    ok = std::fprintf(f, "%s\n", row.c_str()) > 0;
    ++n;
  }
  // Saved first because fclose() may change errno. Closing also flushes the buffer, so a full disk
  // may show only there.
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
