#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sim/Endpoint.h"
#include "sim/Faults.h"
#include "sim/RtuParser.h"
#include "sim/StateFile.h"
#include "sim/VirtualModule.h"

namespace sim {

struct LoopOptions {
  bool pacing = true;  // replies at the byte time of the module's speed
  FaultPlan faults;
  // A station's own faults instead of `faults` (keyed by its slot); its
  // replies are counted apart for WHEN.
  std::map<uint16_t, FaultPlan> stationFaults;
  uint32_t seed = 0;
  // The line's adapter, not a module: every byte the master sends comes
  // back to it (RS-485 local echo), and what goes to the master is handed
  // over at the ticks of a latency timer of this many ms (0: at once).
  bool echo = false;
  int latencyTimerMs = 0;
  std::string statePath;  // saved after every change when not empty
  // Entries of the state file for modules not on this line, written back
  // with the others so that nothing of the file is lost.
  std::vector<StateEntry> otherState;
  // One line per request, reply and event, timestamp first; called on the
  // loop's thread. Empty: no log.
  std::function<void(const std::string&)> log;
};

// One module of a bus; `slot` names its entry in the state file.
struct BusMember {
  uint16_t slot = 0;
  VirtualModule* module = nullptr;
};

// The seed of the module at `index` on a bus: `seed` itself for the first, so
// that a bus of one is the single module it always was.
uint32_t memberSeed(uint32_t seed, size_t index);

// The RTU slave: reads requests from the endpoint, lets the modules answer,
// writes the replies paced and faulted as asked. One thread; waits in
// ppoll() with a time-out, never spins.
//
// On a bus of several modules each hears the line on its own settings and
// answers its own station. A request that more than one module answers (station
// 0, or two modules at one address) is carried out by each of them, but only
// one reply goes out, that of the module with the lowest station: on a real
// line several answers would garble each other.
class SlaveLoop {
 public:
  SlaveLoop(Endpoint& endpoint, VirtualModule& module, LoopOptions options);
  // `members` in the order of their slots, at least one.
  SlaveLoop(Endpoint& endpoint, std::vector<BusMember> members, LoopOptions options);
  ~SlaveLoop();
  SlaveLoop(const SlaveLoop&) = delete;
  SlaveLoop& operator=(const SlaveLoop&) = delete;

  // Runs until requestStop(); 0 on a stop, 1 when the line failed.
  int run();
  // Safe from a signal handler and from another thread.
  void requestStop();

  // Writes the state file now (nothing to do without one); false with `error`.
  bool saveState(std::string& error);

  // Monotonic clock of the loop, microseconds.
  static int64_t nowUs();

  // Counters, for tests and the exit line.
  uint64_t requests() const { return requests_.load(); }
  uint64_t replies() const { return replies_.load(); }

 private:
  // What one member made of a request.
  struct Acted {
    size_t member;
    Outcome outcome;
  };
  struct Pending {
    std::vector<Chunk> chunks;  // absolute due times
    size_t next = 0;
    std::vector<Acted> acted;  // carried out once the reply has gone
    bool echo = false;         // the adapter's echo, not a reply
  };
  void logLine(const std::string& text);
  // "station N: " on a bus, nothing for a single module.
  std::string who(size_t member) const;
  bool hears(const VirtualModule& m, const std::optional<PeerLine>& peer, std::string& why) const;
  bool allRestarting(int64_t nowMs) const;
  int64_t frameSilence() const;
  void onFrame(const RtuFrame& frame, int64_t now);
  void process(const RtuFrame& frame, int64_t now);
  void startReply(const RtuFrame& frame, std::vector<Acted> acted, size_t replier, int64_t now);
  bool writeDue(int64_t now);  // false when the line failed
  // Writes what of `p` is due; true once all of it has gone. `ok` false when
  // the line failed.
  bool writeChunks(Pending& p, int64_t now, bool& ok);
  void finishReply(int64_t now);
  // The adapter's echo of bytes the master sent, heard at `now`.
  void echoBack(const uint8_t* bytes, size_t n, int64_t now);
  // The members' outcomes take effect (settings, restarts), once the reply
  // has gone or, for a late one, at once.
  void commitActed(const std::vector<Acted>& acted, int64_t now);
  void saveIfChanged();

  Endpoint& endpoint_;
  std::vector<BusMember> members_;
  LoopOptions options_;
  // A real device has one line setting: that of the first member. The others
  // hear it only while their own settings agree.
  CommSettings deviceLine_;
  RtuParser parser_;
  std::mt19937 rng_;
  std::deque<RtuFrame> waiting_;  // heard while a reply was going out
  std::optional<Pending> pending_;
  std::vector<Pending> late_;  // replies of the late fault still to go out
  std::vector<uint64_t> savedVersions_;
  int stopPipe_[2] = {-1, -1};
  std::atomic<uint64_t> requests_{0}, replies_{0};
  uint64_t replyNo_ = 0;
  std::map<uint16_t, uint64_t> stationReplyNo_;
};

// "HH:MM:SS.mmm" local time.
std::string timestampNow();

}  // namespace sim
