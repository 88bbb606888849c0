#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/Endpoint.h"
#include "sim/Faults.h"
#include "sim/RtuParser.h"
#include "sim/VirtualModule.h"

namespace sim {

struct LoopOptions {
  bool pacing = true;  // replies at the byte time of the module's speed
  FaultPlan faults;
  uint32_t seed = 0;
  std::string statePath;  // saved after every change when not empty
  // One line per request, reply and event, timestamp first; called on the
  // loop's thread. Empty: no log.
  std::function<void(const std::string&)> log;
};

// The RTU slave: reads requests from the endpoint, lets the module answer,
// writes the replies paced and faulted as asked. One thread; waits in
// ppoll() with a time-out, never spins.
class SlaveLoop {
 public:
  SlaveLoop(Endpoint& endpoint, VirtualModule& module, LoopOptions options);
  ~SlaveLoop();
  SlaveLoop(const SlaveLoop&) = delete;
  SlaveLoop& operator=(const SlaveLoop&) = delete;

  // Runs until requestStop(); 0 on a stop, 1 when the line failed.
  int run();
  // Safe from a signal handler and from another thread.
  void requestStop();

  // Monotonic clock of the loop, microseconds.
  static int64_t nowUs();

  // Counters, for tests and the exit line.
  uint64_t requests() const { return requests_.load(); }
  uint64_t replies() const { return replies_.load(); }

 private:
  struct Pending {
    std::vector<Chunk> chunks;  // absolute due times
    size_t next = 0;
    Outcome outcome;
  };
  void logLine(const std::string& text);
  void onFrame(const RtuFrame& frame, int64_t now);
  void process(const RtuFrame& frame, int64_t now);
  void startReply(const RtuFrame& frame, Outcome outcome, int64_t now);
  bool writeDue(int64_t now);  // false when the line failed
  void finishReply(int64_t now);
  void saveIfChanged();

  Endpoint& endpoint_;
  VirtualModule& module_;
  LoopOptions options_;
  RtuParser parser_;
  std::mt19937 rng_;
  std::deque<RtuFrame> waiting_;  // heard while a reply was going out
  std::optional<Pending> pending_;
  uint64_t savedVersion_ = 0;
  int stopPipe_[2] = {-1, -1};
  std::atomic<uint64_t> requests_{0}, replies_{0};
  uint64_t replyNo_ = 0;
};

// "HH:MM:SS.mmm" local time.
std::string timestampNow();

}  // namespace sim
