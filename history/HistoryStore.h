#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/LineClock.h"
#include "modbus/Result.h"
#include "module/BusPoller.h"

// The service's readings kept in an SQLite file (WAL): one row per reading
// of a station, with each channel's value, or none when it is off, at fault
// or the reading failed; and the minimum, mean and maximum of each channel
// and minute. Appends are batched into one transaction that is committed
// once it is a second old (or at flush()), so that a killed process loses at
// most its last second and the file stays whole. Readings older than
// `keepDays` are pruned as new ones come. One thread uses a store; a second
// process may read the file while it is written. The layout is in
// docs/history.md.
namespace history {

// One reading as it was kept.
struct StoredReading {
  int64_t utcMs = 0;  // milliseconds since 1970-01-01 UTC
  std::string line;   // the name of the line it was read on
  // Station, outcome (status, exception code, message), values, enables,
  // sensor types (when they were known) and round trip, as the poller gave
  // them. A channel that is off reads 0; a fault reads -2048 as ever. The
  // line clock's `cycle` and `atUs` are not kept (0).
  module::StationReading reading;
};

// Which readings to read back: utcMs in [fromUtcMs, toUtcMs), in the order
// of their time (readings of the same millisecond in the order appended).
struct Span {
  int64_t fromUtcMs = 0;
  int64_t toUtcMs = 0;
  std::vector<int> stations;        // empty: every station
  std::optional<std::string> line;  // nullopt: every line
};

// The minimum, mean and maximum of one channel over one UTC minute, of the
// readings in which it had a value.
struct MinuteStats {
  int64_t minuteUtcMs = 0;  // the minute's first millisecond
  std::string line;
  int station = 0;
  int channel = 1;  // 1..16
  int64_t count = 0;
  int minTenths = 0, maxTenths = 0;
  double meanTenths = 0;
};

class HistoryStore {
 public:
  // Opens the file for appending, making it (and its tables) when new.
  // `keepDays` >= 1. `clock` (monotonic) decides when a batch is a second
  // old; it must outlive the store. Errors: FileError naming the path and
  // SQLite's reason, or a file of another layout or a later version.
  static modbus::Result<std::unique_ptr<HistoryStore>> open(const std::string& path, int keepDays,
                                                            modbus::LineClock& clock);
  // Opens an existing file to read it back (export); append is refused.
  static modbus::Result<std::unique_ptr<HistoryStore>> openForReading(const std::string& path);
  ~HistoryStore();  // flush() and close()
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Keeps one reading, taken on `line` at `utcMs`. Commits the batch when it
  // has been open for a second. Errors: FileError (a full disk, say); the
  // reading is then lost, the store stays usable.
  modbus::Result<void> append(std::string_view line, const module::StationReading& reading, int64_t utcMs);
  // Commits the batch now. A writer that may go a second without an append
  // calls this (or commitIfDue()) at least once a second.
  modbus::Result<void> flush();
  // Commits the batch if it has been open for a second; cheap otherwise.
  modbus::Result<void> commitIfDue();
  // flush() and closes the file; later calls fail. Idempotent.
  modbus::Result<void> close();

  // Readings appended and committed since open (what a kill would keep).
  uint64_t committed() const { return committed_; }
  // Readings appended and not yet committed.
  uint64_t pending() const { return pending_; }

  // The readings of `span`, one at a time, in time order; `each` returns
  // false to stop early. Pending readings are flushed first.
  modbus::Result<void> read(const Span& span, const std::function<bool(const StoredReading&)>& each);
  // The same, all at once.
  modbus::Result<std::vector<StoredReading>> read(const Span& span);
  // The minute aggregates whose minute starts in [fromUtcMs, toUtcMs),
  // the running minute's so far included. (The file has a minute once it is
  // over, and what a killed writer had not yet added once it is opened
  // again.)
  modbus::Result<std::vector<MinuteStats>> minutes(const Span& span);
  // The names of the lines that have readings in `span`, sorted.
  modbus::Result<std::vector<std::string>> lineNames(const Span& span);
  // The distinct sensor-type sets of the readings in `span` (for a header's
  // units).
  modbus::Result<std::vector<std::array<uint16_t, module::kChannels>>> typeSets(const Span& span);

 private:
  struct Impl;
  explicit HistoryStore(std::unique_ptr<Impl> impl);
  // Commits; `allMinutes`: the minute table gets the running minute too.
  modbus::Result<void> commitAll(bool allMinutes);
  std::unique_ptr<Impl> impl_;
  uint64_t committed_ = 0;
  uint64_t pending_ = 0;
};

}  // namespace history
