#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "modbus/LinkStats.h"
#include "module/ModuleMap.h"

// What the tiles, the header line and the statistics show, apart from any
// widget: the newest value of each channel, its state, minimum and maximum
// since connecting, the link's counters and the polling rate achieved.
// Times are ms on the monitor's axis (the unwrapped tick count).
namespace monitor {

enum class TileState {
  NoData,    // nothing has arrived since connecting
  Value,     // a fresh temperature
  Fault,     // the module reports a measurement fault (-2048)
  Disabled,  // the channel is switched off
  Stale,     // the newest value is older than the stale limit
};

struct Tile {
  TileState state = TileState::NoData;
  std::optional<int16_t> tenths;        // the newest value (also when stale)
  std::optional<int16_t> minTenths, maxTenths;  // of valid values since connecting; none while off
  std::optional<uint16_t> typeCode;     // sensor type, once known
  bool operator==(const Tile&) const = default;
};

// The counters shown, copied out of the master.
struct LinkFigures {
  uint64_t requests = 0, replies = 0, timeouts = 0, crcErrors = 0, exceptions = 0;
  uint64_t badFrames = 0, portErrors = 0;
  uint64_t disconnects = 0;  // times the open port was lost
  int64_t lastRoundTripUs = 0;
  double meanRoundTripUs = 0;
  int64_t p95RoundTripUs = 0;
  static LinkFigures from(const modbus::LinkStats& s, int64_t lastRoundTripUs);
};

class LiveBoard {
 public:
  // How far back the polling rate is measured.
  static constexpr int64_t kRateWindowMs = 5000;

  // Forgets everything of an earlier connection.
  void reset();
  // "清零": minimum, maximum and the cycle counts start again; the newest
  // values, the setup and the identity stay.
  void resetSession();
  // The earliest time after `nowMs` at which a tile turns stale with no new
  // data; nullopt when none will.
  std::optional<int64_t> nextStaleMs(int64_t nowMs) const;
  // The channel setup read at connect (types and enables).
  void setSetup(const std::array<uint16_t, module::kChannels>& typeCodes,
                const std::array<bool, module::kChannels>& enabled);
  // One cycle's 16 temperatures, stamped when the reply arrived, with the
  // enables they were read with (a disabled channel's register is no
  // reading); without them, the enables of the setup.
  void addCycle(int64_t ms, const std::array<module::Temperature, module::kChannels>& temps,
                const std::array<bool, module::kChannels>& enabled);
  void addCycle(int64_t ms, const std::array<module::Temperature, module::kChannels>& temps);
  // A cycle that brought nothing (no answer, bad reply, port gone).
  void addFailure(int64_t ms);
  // Values older than this are stale; three polling periods.
  void setStaleAfterMs(int64_t ms) { staleAfterMs_ = ms; }
  int64_t staleAfterMs() const { return staleAfterMs_; }

  // A tile as of `nowMs`.
  Tile tile(int ch, int64_t nowMs) const;
  // Cycles per second that brought 16 values, over the last kRateWindowMs.
  double rateHz(int64_t nowMs) const;
  uint64_t goodCycles() const { return goodCycles_; }
  uint64_t failedCycles() const { return failedCycles_; }
  std::optional<int64_t> lastGoodMs() const { return lastGoodMs_; }

  void setModuleTemperature(std::optional<module::Temperature> t) { moduleTemp_ = t; }
  std::optional<module::Temperature> moduleTemperature() const { return moduleTemp_; }
  void setIdentity(std::optional<module::Identity> id) { identity_ = std::move(id); }
  const std::optional<module::Identity>& identity() const { return identity_; }
  void setFigures(const LinkFigures& f) { figures_ = f; }
  const LinkFigures& figures() const { return figures_; }

 private:
  struct Channel {
    std::optional<int16_t> tenths;
    int64_t atMs = 0;
    std::optional<int16_t> minTenths, maxTenths;
    std::optional<uint16_t> typeCode;
    bool enabled = true;
  };
  std::array<Channel, module::kChannels> ch_{};
  std::deque<int64_t> goodTimes_;  // within the rate window
  uint64_t goodCycles_ = 0, failedCycles_ = 0;
  std::optional<int64_t> lastGoodMs_;
  int64_t staleAfterMs_ = 3000;
  std::optional<module::Temperature> moduleTemp_;
  std::optional<module::Identity> identity_;
  LinkFigures figures_;
};

// Turns the wrapping 32-bit tick count into a time on a 64-bit axis. Ticks
// may come a little out of order (a reply stamped on the line's thread is
// handled after the window read the clock), so a step back is taken as one.
class TickUnwrapper {
 public:
  int64_t operator()(uint32_t tick) {
    if (!started_) {
      started_ = true;
      last_ = tick;
      return total_;
    }
    total_ += static_cast<int32_t>(tick - last_);
    last_ = tick;
    return total_;
  }

 private:
  bool started_ = false;
  uint32_t last_ = 0;
  int64_t total_ = 0;
};

}  // namespace monitor
