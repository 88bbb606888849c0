#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "modbus/LinkStats.h"
#include "modbus/Result.h"
#include "modbus/RtuMaster.h"
#include "module/ModuleMap.h"

// Several stations on one line, read round-robin: one 16-register read of
// CH1..CH16 per station and cycle. A station that does not answer is tried
// again only after a back-off, so that a silent one costs the others at most
// one time-out per back-off period. No threads and no sleeping here: the
// caller decides when a cycle starts (period, "as fast as possible") and may
// do other work between two stations.
namespace module {

// When a station that did not answer is tried again.
struct Backoff {
  // The first `quickTries` failures in a row: tried again after `everyCycles`
  // cycles (the station skips everyCycles - 1 cycles).
  int quickTries = 3;
  int everyCycles = 4;
  // Then: no sooner than `slowUs` after the last try, and never sooner than
  // everyCycles cycles.
  int64_t slowUs = 5'000'000;
  // Each station's channel enables (a disabled channel's register is no
  // reading) and sensor types (the unit of its values): read at its first
  // good read and again this often, so that every output of several
  // stations knows off and units as one station's does; 0: never read (every
  // channel taken as on, no types), for tests of the schedule alone.
  int64_t enablesEveryUs = 60'000'000;
};

// What the poller does when the line itself fails (adapter pulled, device
// server restarted). Off: the port error is the caller's to handle. On: the
// port is closed and opened again after firstUs, the wait doubling up to
// maxUs; meanwhile every due reading fails at once with the line's error,
// so that a log keeps one row per missed reading and resumes by itself.
struct LineRecovery {
  bool reopen = false;
  int64_t firstUs = 1'000'000;
  int64_t maxUs = 30'000'000;
};

enum class StationState {
  Unknown,    // not polled yet
  Ok,         // the last read brought the 16 values
  NoAnswer,   // silent or garbled (no answer, bad CRC): in back-off
  Exception,  // the module refused the read
  BadReply,   // a valid frame that does not answer the read (wrong station, function, length)
};
// "ok", "no answer", "exception", ...
const char* stateText(StationState s);

// One read of one station.
struct StationReading {
  int station = 0;
  uint64_t cycle = 0;  // 1, 2, ...
  int64_t atUs = 0;    // the line clock when the read was over
  modbus::Error error;  // status Ok when `temps` holds the module's answer
  std::array<Temperature, kChannels> temps{};
  // The station's channel enables as last read (all on when not read).
  std::array<bool, kChannels> enabled{};
  // Its sensor type codes as last read; nullopt until they could be read.
  std::optional<std::array<uint16_t, kChannels>> types;
  int64_t roundTripUs = 0;
  bool ok() const { return error.status == modbus::Status::Ok; }
};

// What is known of one station, for tables and statistics.
struct StationLink {
  int station = 0;
  StationState state = StationState::Unknown;
  modbus::Error lastError;            // of the last read that failed
  std::optional<int64_t> lastOkUs;    // line clock of the last good read
  std::optional<int64_t> failingSinceUs;  // the first failure of the current run
  int failuresInRow = 0;
  uint64_t reads = 0, good = 0;
  uint64_t skipped = 0;  // cycles it sat out in back-off
  uint64_t missed = 0;   // readings missed while the line was down
  std::optional<std::array<bool, kChannels>> enabled;  // when read
  std::optional<std::array<uint16_t, kChannels>> types;  // when read
  int64_t typesDueUs = 0;
  int64_t enablesDueUs = 0;
  modbus::LinkStats stats;  // this station's share of the master's counters
  // Schedule.
  uint64_t nextCycle = 0;  // due from this cycle on
  int64_t nextUs = 0;      // and from this time on (slow back-off)
  int64_t lastTryUs = 0;
  bool backingOff() const { return failuresInRow > 0 && state == StationState::NoAnswer; }
};

class BusPoller {
 public:
  // `stations` 1..247, each once, in polling order. The master's options
  // (time-out, retries) are the caller's: retries 0 suits a bus, the next
  // try is the back-off's.
  BusPoller(modbus::RtuMaster& master, modbus::LineClock& clock, std::vector<int> stations, Backoff backoff = {},
            LineRecovery recovery = {});

  // Starts the next cycle: the stations due in it, in list order. When every
  // station is in back-off, all of them are due: nobody else waits for them.
  const std::vector<int>& beginCycle();
  // Reads CH1..CH16 of `station` (and its enables when due) and books the
  // outcome and its schedule. A reading whose enables are due but cannot be
  // read fails with the enables' error: its values cannot be told from a
  // disabled channel's register.
  StationReading poll(int station);
  // beginCycle() and a poll of each due station; `stop` is asked before
  // each, and the cycle ends early when the port fails (unless it is being
  // recovered: then every due station gets its failed reading).
  std::vector<StationReading> runCycle(const std::function<bool()>& stop = {});

  // Opens the port with `line`. With recovery on, a port that does not
  // open is down and tried again as after a port error (the error is still
  // returned), so a line that starts unplugged comes up by itself.
  modbus::Result<void> open(const modbus::LineSettings& line);

  // With recovery on: whether the line is down (closed, waiting to reopen),
  // and how often it came back.
  bool lineDown() const { return lineDown_; }
  uint64_t reopens() const { return reopens_; }
  // The error that took the line down, or the last open's that failed.
  const modbus::Error& lineError() const { return lineError_; }

  uint64_t cycles() const { return cycle_; }
  const std::vector<int>& stations() const { return order_; }
  const std::vector<StationLink>& links() const { return links_; }
  // nullptr for a station not on the list.
  const StationLink* link(int station) const;
  const modbus::LinkStats& lineStats() const { return master_.stats(); }
  const Backoff& backoff() const { return backoff_; }
  // Every station's counters back to zero (the schedule stays).
  void resetStats();
  // A write may have changed the station's sensor types or enables: both
  // are read again with its next reading, not a minute on.
  void channelsChanged(int station);

 private:
  StationLink* find(int station);
  bool due(const StationLink& l) const;
  // Recovery: the line failed; a try to open it when its time has come.
  void takeDown(const modbus::Error& e);
  void tryReopen();
  // Reads and keeps the station's types; its counters are the caller's.
  modbus::Result<std::array<uint16_t, kChannels>> fetchTypes(StationLink& l, int station);

  modbus::RtuMaster& master_;
  modbus::LineClock& clock_;
  std::vector<int> order_;
  std::vector<StationLink> links_;
  Backoff backoff_;
  uint64_t cycle_ = 0;
  std::vector<int> dueNow_;
  LineRecovery recovery_;
  bool lineDown_ = false;
  int64_t reopenAtUs_ = 0;
  int64_t reopenWaitUs_ = 0;
  uint64_t reopens_ = 0;
  modbus::Error lineError_;
  std::optional<modbus::LineSettings> line_;  // as open() was given it
};

// The station-scoped part of `after` minus `before` (the counters of one
// read), added to `into`; the round trip is added separately.
void addDelta(modbus::LinkStats& into, const modbus::LinkStats& before, const modbus::LinkStats& after);

}  // namespace module
