#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "modbus/Result.h"
#include "module/ModuleMap.h"

// The cycles behind the chart, kept as they came so that "导出" can write the
// samples of the window shown with the columns of the log.
namespace monitor {

struct CycleRow {
  int64_t ms = 0;  // on the monitor's axis, as the chart has it
  std::chrono::system_clock::time_point wall;
  int station = 1;
  bool ok = false;
  std::array<module::Temperature, module::kChannels> temps{};
  std::array<bool, module::kChannels> enabled{};  // ok: the enables read with them
  modbus::Error error;                            // !ok: why the reading failed
};

class RecentCycles {
 public:
  // About 11 MB at most: 1 s polling for 2.5 days, "尽快" at 115200 bit/s for 20 min.
  static constexpr size_t kMaxRows = 200'000;
  void add(const CycleRow& r);
  void clear() { rows_.clear(); }
  const std::deque<CycleRow>& rows() const { return rows_; }

 private:
  std::deque<CycleRow> rows_;
};

// Writes the header and every row with ms >= fromMs to `path` (replaced).
// Returns the rows written. Errors: FileError naming the path.
modbus::Result<size_t> writeCyclesCsv(const std::string& path, const RecentCycles& cycles, int64_t fromMs);

}  // namespace monitor
