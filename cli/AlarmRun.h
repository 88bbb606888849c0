#pragma once
#include <memory>
#include <string>
#include <vector>

#include "alarm/AlarmEngine.h"
#include "alarm/EventLog.h"
#include "cli/Context.h"

// --alarms FILE of log and watch: the alarm engine over the run's readings,
// on the command's clocks, and the event log of --events FILE.
namespace cli {

// The engine's time: the command's line clock and wall clock, so that a
// run in a test gets the times the test gives.
class ContextAlarmClock final : public alarms::AlarmClock {
 public:
  explicit ContextAlarmClock(Environment& env) : env_(env) {}
  int64_t nowUs() override { return env_.clock.nowUs(); }
  int64_t utcMs() override;

 private:
  Environment& env_;
};

class AlarmRun {
 public:
  AlarmRun(Environment& env, alarms::AlarmRules rules, int64_t periodUs,
           std::unique_ptr<alarms::EventLogFile> log);
  std::vector<alarms::AlarmEvent> feed(const module::StationReading& r) { return engine_.feed(r); }
  std::vector<alarms::AlarmEvent> advance() { return engine_.advance(); }
  const alarms::AlarmEngine& engine() const { return engine_; }
  // nullptr without --events.
  alarms::EventLogFile* log() { return log_.get(); }

 private:
  ContextAlarmClock clock_;
  alarms::AlarmEngine engine_;
  std::unique_ptr<alarms::EventLogFile> log_;
};

namespace commands {

// Reads --alarms FILE and opens --events FILE (only where `eventsAllowed`),
// before the port is opened; `run` stays empty without --alarms. -1 to go
// on, else the exit code.
int openAlarms(Context& c, const std::vector<int>& stations, int64_t periodUs, bool eventsAllowed,
               std::unique_ptr<AlarmRun>& run);

// An event as a line of text in the language of the run: in English
// "2027-01-03T08:00:01.250Z station 1 CH5: h raised at 85.3 (limit 85.0, major)".
std::string eventText(const Context& c, const alarms::AlarmEvent& e);

}  // namespace commands
}  // namespace cli
