// alarms check, and the alarm engine that log and watch run with --alarms.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "alarm/AlarmFile.h"
#include "cli/AlarmRun.h"
#include "cli/Commands.h"
#include "module/StationList.h"

namespace cli {

int64_t ContextAlarmClock::utcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(env_.wallClock().time_since_epoch()).count();
}

AlarmRun::AlarmRun(Environment& env, alarms::AlarmRules rules, int64_t periodUs,
                   std::unique_ptr<alarms::EventLogFile> log)
    : clock_(env), engine_(std::move(rules), clock_, periodUs), log_(std::move(log)) {}

namespace commands {

namespace {

// One decimal, a point whatever the locale.
std::string decimalText(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, decimals == 1 ? "%.1f" : "%.2f", v);
  std::string s = buf;
  for (char& ch : s)
    if (ch == ',') ch = '.';
  return s;
}

}  // namespace

std::string eventText(const alarms::AlarmEvent& e) {
  using alarms::EventKind;
  std::string s = alarms::utcText(e.utcMs) + " station " + std::to_string(e.station);
  if (e.channel > 0) s += " CH" + std::to_string(e.channel);
  s += ": ";
  if (e.kind == EventKind::Shelved || e.kind == EventKind::Unshelved) {
    s += e.kind == EventKind::Shelved ? "shelved" : "unshelved";
    if (e.untilUtcMs) s += " until " + alarms::utcText(*e.untilUtcMs);
    return s;
  }
  const int decimals = e.condition == alarms::Condition::Rate ? 2 : 1;
  s += std::string(e.condition ? alarms::conditionKey(*e.condition) : "?") + " " + alarms::eventKey(e.kind);
  if (e.value) s += " at " + decimalText(*e.value, decimals);
  s += " (";
  if (e.limit) s += "limit " + decimalText(*e.limit, decimals) + ", ";
  s += std::string(alarms::severityKey(e.severity)) + ")";
  return s;
}

int openAlarms(Context& c, int64_t periodUs, bool eventsAllowed, std::unique_ptr<AlarmRun>& run) {
  if (!c.args.alarms) {
    if (c.args.events) return c.usage("--events goes with --alarms: the events of the alarm file's rules");
    return -1;
  }
  if (c.args.events && !eventsAllowed) return c.usage("--events is an option of log only");
  auto rules = alarms::readAlarmFile(*c.args.alarms);
  if (!rules) return c.fail(rules.error());
  std::unique_ptr<alarms::EventLogFile> log;
  if (c.args.events) {
    auto f = alarms::EventLogFile::open(*c.args.events);
    if (!f) return c.fail(f.error());
    log = std::move(f.value());
  }
  run = std::make_unique<AlarmRun>(c.env, std::move(rules.value()), periodUs, std::move(log));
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
  if (stations.empty()) {
    c.env.out << *c.args.file << ": a good alarm file that watches no station\n";
    return kExitDone;
  }
  c.env.out << *c.args.file << ": a good alarm file; stations " << module::stationListText(stations) << ", "
            << channels << (channels == 1 ? " channel" : " channels") << " with limits or a rate\n";
  return kExitDone;
}

}  // namespace commands
}  // namespace cli
