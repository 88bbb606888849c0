#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/LatencyTimer.h"
#include "diagnose/LineRecord.h"
#include "modbus/Framing.h"
#include "modbus/LineClock.h"
#include "modbus/RtuMaster.h"
#include "texts/Catalogue.h"

// The link doctor: figures and findings over what the master recorded, as
// data; DoctorReport.h says them as text or JSON.
namespace diagnose {

// Counts per 1 ms bin (bin n: n ms up to n+1 ms).
struct Histogram {
  std::map<int64_t, uint64_t> bins;
  uint64_t count = 0;
  void add(int64_t us);
};

struct StationFigures {
  int station = 0;
  uint64_t attempts = 0, replies = 0, noAnswer = 0, badFrames = 0, exceptions = 0;
  uint64_t lateReplies = 0;   // its replies that came after the time-out
  uint64_t splitReplies = 0;  // replies with a gap beyond 1.5 characters inside
  int64_t longestGapUs = 0;
  double errorRate = 0.0;     // attempts without a valid reply
  // Line time taken off: the round trip less both frames' line time, the
  // first byte less its own.
  Histogram roundTrip, firstByte;
  bool timed = false;               // a reply's first byte was seen: the two below hold
  int64_t slowestFirstByteUs = 0;   // request end to first byte, as --timeout counts
  int64_t slowestLateUs = -1;       // the same for replies that came after the time-out
  int64_t shortestSilenceUs = 0;    // silence before the reply starts (< 0: before the request could end)
  std::optional<bool> keepsSilence;  // nullopt when it never answered
  int recommendedTimeoutMs = 0;      // 0 when it never answered
};

enum class Severity { Warning, Note };
struct Finding {
  Severity severity = Severity::Warning;
  std::string code;  // "latency-timer", "echo", ... (stable, for JSON)
  texts::Both text;  // one whole sentence, in both languages
};

struct Diagnosis {
  texts::Both verdict;          // the first warning, or that the line is healthy
  std::vector<Finding> findings;  // warnings first
  std::vector<StationFigures> stations;
  modbus::LineSettings line;
  int64_t durationUs = 0;
  int timeoutMsInForce = 0;  // the master's first-byte time-out during the run
  uint64_t transactions = 0;
  bool echoOption = false;
  uint64_t echoedReplies = 0;   // replies that began with our own request
  int latencyStepMs = 0;        // measured step of the arrivals, 0: none
  std::optional<LatencyTimer> latencyTimer;  // what sysfs says
  uint64_t foreignFrames = 0;   // requests on the line that were not ours
  std::vector<int> foreignStations;
  uint64_t strayBursts = 0;     // dropped bytes that are no frame at all
  bool lineErrorsReported = false;  // parity and framing errors: the serial layer does not tell them
  bool healthy() const;
};

struct DoctorSetup {
  modbus::LineSettings line;
  bool echoOption = false;
  int timeoutMsInForce = 0;  // the master's first-byte time-out
  std::vector<int> stations;
  int64_t durationUs = 0;
  std::optional<LatencyTimer> latencyTimer;
};

// Analyses what was recorded.
Diagnosis analyse(const Recorder& record, const DoctorSetup& setup);

// The arrivals' step: the largest of 16, 8, 4, 2, 1 ms on whose multiples
// the bursts of bytes fall (0 when none does, or bytes came one by one).
int latencyStepMs(const std::vector<Exchange>& exchanges);

// Polls `stations` round-robin (the 16 temperatures) for `durationUs` on the
// master's line, recording everything (the master's own callbacks are back
// when it returns); stops early when `stop` is set or the port fails.
void poll(modbus::RtuMaster& master, modbus::LineClock& clock, const std::vector<int>& stations, int64_t durationUs,
          Recorder& record, const std::atomic<bool>* stop = nullptr);

}  // namespace diagnose
