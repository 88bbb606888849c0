#pragma once
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// When a fault strikes, counted over the replies the module gives (1, 2, ...).
struct When {
  enum class Kind { Never, Always, Every, Chance };
  Kind kind = Kind::Never;
  uint32_t every = 0;   // Every: replies every, 2*every, ...
  double chance = 0.0;  // Chance: probability per reply
  bool fires(uint64_t replyNo, std::mt19937& rng) const;
  // "always", "every=N" (N >= 1), "p=X" (0 < X <= 1).
  static std::optional<When> parse(std::string_view text);
  std::string describe() const;
};

struct FaultPlan {
  When badCrc;          // last CRC byte inverted
  When noAnswer;        // the request is carried out, the reply is not sent
  When split;           // reply in two halves, splitGapMs apart
  int splitGapMs = 50;
  When garbage;         // garbageBytes random bytes just before the reply
  int garbageBytes = 4;
  When delay;           // delayMs of silence before the reply
  int delayMs = 0;
  // The reply goes out lateMs after its time, while the module goes on
  // hearing and answering: a request repeated meanwhile is answered too, as
  // a real module does, so the late reply arrives during the next request.
  When late;
  int lateMs = 0;
};

// Bytes to write at a time after the reply may start (microseconds).
struct Chunk {
  int64_t atUs = 0;
  std::vector<uint8_t> bytes;
};

struct ReplyPlan {
  std::vector<Chunk> chunks;  // empty when the reply is not sent
  std::string faults;         // what struck, for the log ("" when none)
  bool late = false;          // the late fault struck: the module does not wait for it
};

// How one reply goes out. With pacing each byte is its own chunk, due when its
// last bit would be on the line (charUs apart); without, the reply (or each
// half of a split) is written at once.
ReplyPlan planReply(const std::vector<uint8_t>& reply, const FaultPlan& plan, uint64_t replyNo,
                    std::mt19937& rng, int64_t charUs, bool pacing);

// Channels that move on purpose, on the module's clock, so that a test can
// cross an alarm limit when it wants to. A ramp adds perMinute degrees a
// minute from power-up (from its channel's last step, if one came); a step
// makes the channel measure `tenths` from `atMs` after power-up on.
struct ChannelRamp {
  int channel = 0;  // 0..15
  double perMinute = 0;
};
struct ChannelStep {
  int channel = 0;  // 0..15
  int32_t tenths = 0;
  int64_t atMs = 0;
};
// "CH:RATE" (CH 1..16, RATE degrees a minute, -1000..1000) and "CH:T:AT_S"
// (T degrees -3000..3000 with one decimal at most, AT_S seconds 0..1e6);
// nullopt when the text is not that. A trailing "@S" is the caller's.
std::optional<ChannelRamp> parseRamp(std::string_view text);
std::optional<ChannelStep> parseStep(std::string_view text);
// What `channel` measures `sinceStartMs` after power-up, given `unmoved`,
// what it would measure without ramps and steps (tenths).
int32_t movedTenths(int channel, int32_t unmoved, int64_t sinceStartMs, const std::vector<ChannelRamp>& ramps,
                    const std::vector<ChannelStep>& steps);
// A USB adapter's latency timer: bytes due at `dueUs` reach the PC at the
// timer's next tick, every `timerMs` ms on the adapter's own clock (here
// the same clock's multiples). 0: at once.
int64_t adapterReleaseUs(int64_t dueUs, int timerMs);

}  // namespace sim
