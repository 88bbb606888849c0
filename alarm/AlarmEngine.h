#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "alarm/AlarmEvent.h"
#include "alarm/AlarmRules.h"
#include "module/BusPoller.h"

// The alarm state machine of every program: the monitor, log/watch and the
// service feed it the readings of their lines and show what it says; none
// of them decides an alarm itself. No threads, no Qt: one engine per line
// (or per program that merges its lines' readings on one thread).
namespace alarms {

// Time for the engine: a monotonic clock for delays and expiry, and UTC
// for the events. Tests move a manual one.
class AlarmClock {
 public:
  virtual ~AlarmClock() = default;
  virtual int64_t nowUs() = 0;   // monotonic, any origin
  virtual int64_t utcMs() = 0;   // milliseconds since 1970-01-01 UTC
};

// std::chrono::steady_clock and system_clock.
class SystemAlarmClock final : public AlarmClock {
 public:
  int64_t nowUs() override;
  int64_t utcMs() override;
};

// normal -> active unacknowledged -> active acknowledged -> (cleared) normal;
// a condition that clears before it is acknowledged stays as cleared
// unacknowledged until it is.
enum class AlarmState { Normal, ActiveUnacked, ActiveAcked, ClearedUnacked };
// "normal", "active", "acknowledged", "cleared".
const char* stateKey(AlarmState s);

// One alarm that is not normal.
struct Alarm {
  int station = 0;
  int channel = 0;  // 1..16; 0 for the station's own conditions
  Condition condition = Condition::High;
  Severity severity = Severity::Info;
  AlarmState state = AlarmState::Normal;
  std::optional<double> value;  // as of the last change (raised, cleared)
  std::optional<double> limit;
  int64_t raisedUtcMs = 0;
  int64_t changedUtcMs = 0;  // its last event
  bool active() const { return state == AlarmState::ActiveUnacked || state == AlarmState::ActiveAcked; }
  bool unacknowledged() const { return state == AlarmState::ActiveUnacked || state == AlarmState::ClearedUnacked; }
};

// What a station is as the engine sees it.
struct StationView {
  int station = 0;
  bool watched = false;    // named by the rules
  bool held = false;       // stale or not answering: its limit alarms stay where they are
  std::optional<int64_t> lastGoodUs;  // the engine clock at its last good reading
};

class AlarmEngine {
 public:
  // `periodUs`: the polling period, which "stale after N periods" counts in
  // (at least 1 ms is taken).
  AlarmEngine(AlarmRules rules, AlarmClock& clock, int64_t periodUs);
  // Its stations point into its rules.
  AlarmEngine(const AlarmEngine&) = delete;
  AlarmEngine& operator=(const AlarmEngine&) = delete;

  // A reading of a station (good or failed), evaluated at the clock's now.
  // Stations the rules do not name are ignored. Returns what happened.
  std::vector<AlarmEvent> feed(const module::StationReading& r);
  // What time alone does: on- and off-delays that ran out, stations that
  // went stale, shelvings that expired. Call it between readings (once a
  // period is enough); feed() does it too.
  std::vector<AlarmEvent> advance();

  // Acknowledges one alarm (a cleared unacknowledged one becomes normal).
  // Nothing happens, and no event, for one that is normal or acknowledged.
  std::vector<AlarmEvent> acknowledge(int station, int channel, Condition c);
  // Every unacknowledged alarm of every station, in station and channel order.
  std::vector<AlarmEvent> acknowledgeAll();
  // Nothing of the channel (0: the station's own conditions) is raised for
  // `seconds` from now; alarms already raised stay and may clear. A second
  // shelving replaces the first; `seconds` <= 0 ends it (an Unshelved event
  // if it was shelved). Ignored for a station or channel out of the rules.
  std::vector<AlarmEvent> shelve(int station, int channel, double seconds);

  // Every alarm that is not normal, by station, channel and condition.
  std::vector<Alarm> alarms() const;
  // Those of one channel (0: the station's own).
  std::vector<Alarm> alarmsOf(int station, int channel) const;
  // The one a tile shows: the most severe active alarm, else the most
  // severe cleared unacknowledged one; nullopt when all are normal.
  std::optional<Alarm> shown(int station, int channel) const;
  // The engine clock's time when the shelving ends; nullopt when not shelved.
  std::optional<int64_t> shelvedUntilUs(int station, int channel) const;
  StationView station(int station) const;
  const AlarmRules& rules() const { return rules_; }

 private:
  struct Cell {
    AlarmState state = AlarmState::Normal;
    bool holds = false;                // the condition as last evaluated (deadband applied)
    std::optional<int64_t> pendingUs;  // since when it holds (or is gone), not yet acted on
    std::optional<double> value;  // as of its last event
    int64_t raisedUtcMs = 0;
    int64_t changedUtcMs = 0;
  };
  struct Sample {
    int64_t us;
    int tenths;
  };
  struct ChannelState {
    std::array<Cell, kConditions> cells{};
    std::deque<Sample> samples;  // for the rate, oldest first
    std::optional<int> tenths;    // the last reading's value; nullopt: none (off, fault, failed)
    bool enabled = true;
    bool fault = false;           // the last good reading had it at fault
    std::optional<double> rate;   // the last rate measured
    std::optional<int64_t> shelvedUntilUs;
    int64_t shelvedUntilUtcMs = 0;
  };
  struct StationState {
    int station = 0;
    const StationRules* rules = nullptr;
    std::array<ChannelState, module::kChannels + 1> channels{};  // 0: the station's own
    std::optional<int64_t> lastGoodUs;
    int64_t watchedSinceUs = 0;
    bool failing = false;  // the last reading failed
  };

  StationState* find(int station);
  const StationState* find(int station) const;
  // `fresh`: a reading just came (values are evaluated); otherwise only
  // time moved (delays, staleness, shelvings).
  void evaluate(StationState& s, bool fresh, int64_t now, int64_t utc, std::vector<AlarmEvent>& out);
  void evaluateChannel(StationState& s, int channel, bool fresh, bool held, int64_t now, int64_t utc,
                       std::vector<AlarmEvent>& out);
  void expireShelving(StationState& s, int channel, int64_t now, int64_t utc, std::vector<AlarmEvent>& out);
  // Moves one condition's cell on, given whether it holds now.
  void step(StationState& s, int channel, Condition c, bool holds, double onDelayS, double offDelayS, int64_t now,
            int64_t utc, std::vector<AlarmEvent>& out);
  AlarmEvent event(EventKind k, const StationState& s, int channel, Condition c, int64_t utc) const;
  Severity severityOf(const StationState& s, int channel, Condition c) const;
  std::optional<double> limitOf(const StationState& s, int channel, Condition c) const;
  Alarm alarmOf(const StationState& s, int channel, Condition c) const;

  AlarmRules rules_;
  AlarmClock& clock_;
  int64_t periodUs_;
  std::vector<StationState> stations_;  // station order
};

}  // namespace alarms
