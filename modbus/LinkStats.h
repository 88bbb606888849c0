#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace modbus {

// Round trips (request written to reply complete) of valid replies, in
// microseconds. Min, max and mean exact; p95 from log-spaced buckets 1% wide,
// so memory stays fixed however long a log runs.
class RoundTrips {
 public:
  void add(int64_t us);
  // Takes in every round trip of `other` (a session over several masters).
  void add(const RoundTrips& other);
  uint64_t count() const { return count_; }
  int64_t minUs() const { return count_ ? min_ : 0; }
  int64_t maxUs() const { return count_ ? max_ : 0; }
  double meanUs() const { return count_ ? static_cast<double>(sum_) / static_cast<double>(count_) : 0.0; }
  // The 95th percentile (nearest rank), within 1%; 0 when empty.
  int64_t p95Us() const { return percentileUs(0.95); }
  int64_t percentileUs(double q) const;

 private:
  static constexpr int kBuckets = 1800;  // 1.01^1800 us is far beyond any time-out
  std::array<uint32_t, kBuckets> buckets_{};
  uint64_t count_ = 0;
  int64_t min_ = 0, max_ = 0, sum_ = 0;
};

// Counters of one master, every attempt counted once: each one in requests
// ends as exactly one of replies, timeouts, crcErrors, badFrames, portErrors
// and lineNeverSilent.
struct LinkStats {
  uint64_t requests = 0;     // attempts (retries included), sent or not
  uint64_t replies = 0;      // valid frames that answer the request, exceptions included
  uint64_t timeouts = 0;     // attempts that got no byte back
  uint64_t crcErrors = 0;    // attempts that got bytes but no valid frame
  uint64_t exceptions = 0;   // exception replies
  uint64_t badFrames = 0;    // valid frames of the wrong station, function or length
  uint64_t portErrors = 0;   // reads or writes the port refused
  uint64_t retries = 0;      // attempts after the first
  uint64_t lateReplies = 0;  // bursts of bytes dropped while the line had to be silent before a request
  uint64_t wrongTransactions = 0;  // Modbus TCP replies to another transaction id, dropped
  uint64_t lineNeverSilent = 0;    // attempts not sent: bytes kept coming, no silence before the request
  RoundTrips roundTrip;
};

// `from`'s counters and round trips added to `into`'s.
void accumulate(LinkStats& into, const LinkStats& from);

// "requests 10, replies 9, time-outs 1, CRC errors 0, exceptions 0, bad frames 0,
// port errors 0, retries 1, late replies 0[, wrong transaction ids 2][, line never silent 3], round trip ms
// min 46.9 mean 47.2
// p95 48.0 max 48.3"
std::string summary(const LinkStats& s);

}  // namespace modbus
