#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "modbus/LineClock.h"
#include "modbus/RtuMaster.h"
#include "module/PortSearch.h"
#include "platform/SerialLayer.h"

namespace cli {

// Finds the port and speed of a module the way the window's auto-detection
// does, without Qt: COM1..COM16, on each the speeds below in order; at each
// attempt the port is opened (8N1), the probe to station 0 is sent once, and
// the answer is awaited for 4.5 times the probe's line time (at least 100 ms);
// 10 ms pass between attempts. A port that does not open ends that port's
// attempts. Differences from the window, on purpose: a speed the port cannot
// run (56000 on most) skips only that speed, so 57600 and 115200 are still
// tried; only a valid Modbus frame counts as an answer, not any bytes; and an
// answer is taken only when a second probe at the same speed is answered too,
// so a late answer to the attempt before is not credited to this one.
class PortFinder {
 public:
  static constexpr int kFirstPort = module::kSearchFirstPort;
  static constexpr int kLastPort = module::kSearchLastPort;
  static constexpr std::array<int, 11> kSpeeds = module::kSearchSpeeds;
  static constexpr int kPauseMs = 10;

  enum class Outcome {
    Answered,          // a valid frame came back
    NoAnswer,          // nothing within the wait
    Garbled,           // bytes, but no valid frame
    PortUnavailable,   // the port did not open (or failed): its other speeds are skipped
    SpeedUnsupported,  // the port cannot run this speed: the next speed follows
  };
  struct Attempt {
    int port = 0;
    int baud = 0;
    int waitMs = 0;
  };
  struct Found {
    int port = 0;
    int baud = 0;
    modbus::Bytes answer;  // the frame, CRC included
    int station = 0;       // of the module that answered, 0 when unknown
  };
  struct Events {
    std::function<void(const Attempt&)> started;
    std::function<void(const Attempt&, Outcome, const std::string& detail)> ended;
  };

  // 00 03 00 00 00 05 84 18: station 0, read registers 0..4.
  static modbus::Bytes probe() { return module::searchProbe(); }
  // n x 10 / s x 4.5 x 1000 ms, rounded half to even, at least 100.
  static int answerWaitMs(size_t probeBytes, int baud) { return module::probeAnswerWaitMs(probeBytes, baud); }

  PortFinder(platform::SerialLayer& layer, modbus::LineClock& clock) : layer_(layer), clock_(clock) {}
  // Frames of every attempt (for -v).
  void setFrameCallback(modbus::FrameCallback cb) { onFrame_ = std::move(cb); }

  // Tries `ports` (default COM1..COM16) in order; the first answer ends the
  // search. `stop` is looked at between attempts.
  std::optional<Found> find(const std::vector<int>& ports, const Events& events,
                            const std::atomic<bool>* stop = nullptr);

 private:
  platform::SerialLayer& layer_;
  modbus::LineClock& clock_;
  modbus::FrameCallback onFrame_;
};

const char* outcomeText(PortFinder::Outcome o);

}  // namespace cli
