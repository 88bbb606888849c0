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

// What is kept of a cycle: 56 bytes, where a CycleRow with the error's
// texts takes about 140. The texts are not in the export's columns.
struct KeptCycle {
  int64_t ms = 0;
  int64_t wallMs = 0;  // since the epoch
  std::array<module::Temperature, module::kChannels> temps{};
  uint16_t enabledBits = 0;  // bit i: CH(i+1) on
  uint8_t station = 0;
  bool ok = false;
  modbus::Status status = modbus::Status::Ok;
  uint8_t exceptionCode = 0;
};

class RecentCycles {
 public:
  // About 5.6 MB at most: the default 10-minute window whole at "尽快" at
  // 115200 bit/s (about 125 cycles a second), 1 s polling for 27 hours.
  static constexpr size_t kMaxRows = 100'000;
  void add(const CycleRow& r);
  void clear() { rows_.clear(); }
  const std::deque<KeptCycle>& rows() const { return rows_; }

 private:
  std::deque<KeptCycle> rows_;
};

// Writes the header and every row with ms >= fromMs to `path` (replaced).
// Returns the rows written. Errors: FileError naming the path.
modbus::Result<size_t> writeCyclesCsv(const std::string& path, const RecentCycles& cycles, int64_t fromMs);

}  // namespace monitor
