#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "texts/Catalogue.h"
#include "modbus/LineClock.h"
#include "modbus/RtuMaster.h"
#include "module/PortSearch.h"
#include "platform/SerialLayer.h"

namespace cli {

// Finds the port and speed of a module, without Qt: COM1..COM16 at once, each
// port on its own thread, on each the speeds of module::kFindSpeeds in order
// (common ones first, the legacy 300..2400 last). At each speed the port is
// opened (8N1) and the probe to station 0 is sent, then, unanswered and where
// a module's bus has the speed (not 300 or 600), the same probe to station 1
// (a standard Modbus slave never answers station 0). A probe waits the
// module's 3.5 characters and first byte plus kQuickMarginMs, the speed's
// last one kPauseMs more (the pause between speeds, spent listening); bytes
// that came late or garbled try the speed again with the master's default
// time-out, so a slow module is still found. A port that does not open ends
// that port's attempts; a speed the port cannot run (56000 on most) skips
// only that speed. Only a valid Modbus frame counts as an answer, and only
// when a second probe at the same speed is answered too, so a late answer to
// the attempt before is not credited to this one. The window's own
// auto-detection keeps its own engine and timing.
class PortFinder {
 public:
  static constexpr int kFirstPort = module::kSearchFirstPort;
  static constexpr int kLastPort = module::kSearchLastPort;
  static constexpr std::array<int, 11> kSpeeds = module::kFindSpeeds;
  // A probe's wait beyond the module's 3.5 characters and first byte, and
  // the pause between speeds that the speed's last probe spends listening.
  static constexpr int kQuickMarginMs = 10;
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
    int waitMs = 0;  // the first-byte time-out of the first probe
  };
  struct Found {
    int port = 0;
    int baud = 0;
    modbus::Bytes answer;  // the frame, CRC included
    int station = 0;       // of the module that answered, 0 when unknown
  };
  // Called from the ports' threads, one call at a time.
  struct Events {
    std::function<void(const Attempt&)> started;
    std::function<void(const Attempt&, Outcome, const std::string& detail)> ended;
  };

  // 00 03 00 00 00 05 84 18: station 0, read registers 0..4.
  static modbus::Bytes probe() { return module::searchProbe(); }

  // `layer` must take calls for different ports from different threads (the
  // system's backends keep each port's state apart); opening and closing are
  // serialised here, since they resolve port numbers through shared settings.
  PortFinder(platform::SerialLayer& layer, modbus::LineClock& clock) : layer_(layer), clock_(clock) {}
  // Frames of every attempt (for -v), one call at a time.
  void setFrameCallback(modbus::FrameCallback cb) { onFrame_ = std::move(cb); }
  // The ports one after the other on the calling thread: for a layer and a
  // clock that belong to one thread (the fakes and the manual clock of tests).
  void setOnePortAtATime(bool on) { onePortAtATime_ = on; }
  // The probes' first-byte time-out (the last at a speed kPauseMs more),
  // nothing tried again; <= 0: the short wait and the default as above.
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  // The adapters echo what they send (--echo).
  void setEcho(bool echo) { echo_ = echo; }

  // Tries `ports` (default COM1..COM16), each on its own thread (one port:
  // on this one); the first answer ends the search, the others stop at their
  // next probe. `stop` is looked at between probes.
  std::optional<Found> find(const std::vector<int>& ports, const Events& events,
                            const std::atomic<bool>* stop = nullptr);

 private:
  struct Shared;
  struct SpeedResult {
    modbus::Transaction t;  // the probe that decides
    int station = 0;        // of a confirmed answer
    bool heard = false;     // bytes that were no answer (late, garbled)
  };
  std::optional<Found> searchPort(int port, platform::SerialLayer& layer, Shared& shared);
  // The probes at the open port's speed, first-byte time-outs in ms (0: the
  // master's default): the first, and the speed's last one.
  SpeedResult probeSpeed(modbus::RtuMaster& master, Shared& shared, int baud, int firstMs, int lastMs);

  platform::SerialLayer& layer_;
  modbus::LineClock& clock_;
  modbus::FrameCallback onFrame_;
  bool onePortAtATime_ = false;
  int timeoutMs_ = 0;
  bool echo_ = false;
};

const char* outcomeText(PortFinder::Outcome o, texts::Language lang = texts::Language::English);

}  // namespace cli
