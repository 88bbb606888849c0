// alarms check, and the alarm engine that log and watch run with --alarms.
#include <chrono>
#include <cstdio>
#include <optional>
#include <nlohmann/json.hpp>

#include "alarm/AlarmFile.h"
#include "cli/AlarmRun.h"
#include "cli/Commands.h"
#include "module/StationList.h"

namespace cli {

// Runs alarm rules over a command's readings, puts alarm events into words and sums up a rule
// file. openAlarms reads the rules, opens the event log if one is asked for, and hands both to an
// AlarmRun, whose engine takes its time from the command's environment through ContextAlarmClock.
// eventText builds a sentence from an event, with the names looked up in the language of the run.
// alarmsCheck needs neither clock nor engine: it reads the file and counts what is watched.
int64_t ContextAlarmClock::utcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(env_.wallClock().time_since_epoch()).count();
}

// Members are built in the order the class declares them, so clock_ has to stay declared before
// engine_, which is handed it here.
AlarmRun::AlarmRun(Environment& env, alarms::AlarmRules rules, int64_t periodUs,
                   std::unique_ptr<alarms::EventLogFile> log)
    : clock_(env), engine_(std::move(rules), clock_, periodUs), log_(std::move(log)) {}

namespace commands {

namespace {

// One decimal, a point whatever the locale.
std::string decimalText(double v, int decimals) {
  char buf[32];
  // Any value of `decimals` other than 1 gives two: 85.34 becomes 85.3 with 1 and 85.34 with 2.
  std::snprintf(buf, sizeof buf, decimals == 1 ? "%.1f" : "%.2f", v);
  std::string s = buf;
  for (char& ch : s)
    if (ch == ',') ch = '.';
  return s;
}

// The file's keys of a condition, an event and a severity, as the reader's
// words: the keys themselves in English, names in Chinese.
std::string conditionName(const Context& c, std::optional<alarms::Condition> k) {
  using alarms::Condition;
  if (!k) return "?";
  // No default case, so that a compiler with switch warnings can point at a condition added later;
  // a value outside the list falls through to the "?" below.
  switch (*k) {
    case Condition::HighHigh: return c.say("hh");
    case Condition::High: return c.say("h");
    case Condition::Low: return c.say("l");
    case Condition::LowLow: return c.say("ll");
    case Condition::Rate: return c.say("rate");
    case Condition::SensorBreak: return c.say("sensor_break");
    case Condition::Stale: return c.say("stale");
    case Condition::NoAnswer: return c.say("no_answer");
  }
  return "?";
}

std::string kindName(const Context& c, alarms::EventKind k) {
  using alarms::EventKind;
  switch (k) {
    case EventKind::Raised: return c.say("raised");
    case EventKind::Cleared: return c.say("cleared");
    case EventKind::Acknowledged: return c.say("acknowledged");
    case EventKind::Shelved:
    case EventKind::Unshelved: break;  // said as sentences of their own
  }
  return "?";
}

std::string severityName(const Context& c, alarms::Severity s) {
  using alarms::Severity;
  switch (s) {
    case Severity::Info: return c.say("info");
    case Severity::Minor: return c.say("minor");
    case Severity::Major: return c.say("major");
    case Severity::Critical: return c.say("critical");
  }
  return "?";
}

}  // namespace

std::string eventText(const Context& c, const alarms::AlarmEvent& e) {
  using alarms::EventKind;
  const std::string time = alarms::utcText(e.utcMs);
  // Channels count from 1 here; 0 or less marks an event of the station as a whole, and the text
  // then names no channel.
  const std::string where =
      e.channel > 0 ? c.say("station %1 CH%2", e.station, e.channel) : c.say("station %1", e.station);
  // Shelving and unshelving have to return before the names are looked up, as kindName has no word
  // for them and would give "?".
  if (e.kind == EventKind::Shelved)
    return e.untilUtcMs ? c.say("%1 %2: shelved until %3", time, where, alarms::utcText(*e.untilUtcMs))
                        : c.say("%1 %2: shelved", time, where);
  if (e.kind == EventKind::Unshelved) return c.say("%1 %2: unshelved", time, where);
  // Rates are small numbers: 0.04 would read 0.0 with one decimal.
  const int decimals = e.condition == alarms::Condition::Rate ? 2 : 1;
  const std::string condition = conditionName(c, e.condition), kind = kindName(c, e.kind),
                    severity = severityName(c, e.severity);
  // Value and limit may each be absent, which makes four sentences. The tests ask for presence, so
  // a value of 0.0 is still printed.
  if (e.value && e.limit)
    return c.say("%1 %2: %3 %4 at %5 (limit %6, %7)", time, where, condition, kind, decimalText(*e.value, decimals),
                 decimalText(*e.limit, decimals), severity);
  if (e.value)
    return c.say("%1 %2: %3 %4 at %5 (%6)", time, where, condition, kind, decimalText(*e.value, decimals), severity);
  if (e.limit)
    return c.say("%1 %2: %3 %4 (limit %5, %6)", time, where, condition, kind, decimalText(*e.limit, decimals),
                 severity);
  return c.say("%1 %2: %3 %4 (%5)", time, where, condition, kind, severity);
}

// Both options are checked before a file is touched, and the rules are read before the event log
// is opened, so a bad alarm file ends the command with no log opened. `run` is set in the last
// step; on an exit code it is as the caller passed it.
int openAlarms(Context& c, const std::vector<int>& stations, int64_t periodUs, bool eventsAllowed,
               std::unique_ptr<AlarmRun>& run) {
  if (!c.args.alarms) {
    if (c.args.events) return c.usage(c.say("--events goes with --alarms: the events of the alarm file's rules"));
    return -1;
  }
  if (c.args.events && !eventsAllowed) return c.usage(c.say("--events is an option of log only"));
  auto rules = alarms::readAlarmFile(*c.args.alarms);
  if (!rules) return c.fail(rules.error());
  std::unique_ptr<alarms::EventLogFile> log;
  if (c.args.events) {
    auto f = alarms::EventLogFile::open(*c.args.events);
    if (!f) return c.fail(f.error());
    log = std::move(f.value());
  }
  run = std::make_unique<AlarmRun>(c.env, alarms::forStations(std::move(rules.value()), stations), periodUs, std::move(log));
  return -1;
}

// A file's rules, summed up: every station it watches and what of it.
int alarmsCheck(Context& c) {
  auto rules = alarms::readAlarmFile(*c.args.file);
  if (!rules) return c.fail(rules.error());
  std::vector<int> stations;
  int channels = 0;
  for (const auto& [st, sr] : rules->stations) {
    stations.push_back(st);
    // A channel counts once however many limits it has. A station whose channels have none is
    // still listed: two stations with 3 and 0 such channels give both stations and a count of 3.
    for (const alarms::ChannelRules& cr : sr.channels) channels += cr.any() ? 1 : 0;
  }
  if (c.args.json) {
    nlohmann::json j = {{"file", *c.args.file},
                        {"ok", true},
                        {"stations", module::stationListText(stations)},
                        {"watched_channels", channels}};
    printJson(c, j);
    return kExitDone;
  }
  // Watching nothing is no error, so the exit code is the same as for a file with rules. JSON has
  // returned by now and shows the case as a watched_channels of 0.
  if (stations.empty()) {
    c.env.out << c.say("%1: a good alarm file that watches no station", *c.args.file) << '\n';
    return kExitDone;
  }
  const std::string list = module::stationListText(stations);
  // Singular and plural are separate sentences for the catalogue; 0 channels takes the plural.
  c.env.out << (channels == 1
                    ? c.say("%1: a good alarm file; stations %2, %3 channel with limits or a rate", *c.args.file, list,
                            channels)
                    : c.say("%1: a good alarm file; stations %2, %3 channels with limits or a rate", *c.args.file,
                            list, channels))
            << '\n';
  return kExitDone;
}

}  // namespace commands
}  // namespace cli
