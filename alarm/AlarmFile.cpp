/*
 * Reads alarm rules from JSON text and writes them back. parseAlarmFile() parses the text, then
 * readRules() and readChannel() check it field by field; a refused field arrives back as
 * FieldRefused and becomes an error result, so a caller gets complete rules or none.
 * alarmFileText() goes the other way, giving stations and channels with equal rules one entry and
 * leaving out settings at their defaults. writeAlarmFile() joins the two by parsing its own text
 * before it writes.
 */
#include "alarm/AlarmFile.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "module/ConfigFile.h"
#include "module/JsonFields.h"
#include "module/JsonReader.h"
#include "module/StationList.h"
#include "module/WholeFile.h"

namespace alarms {

using modbus::makeError;
using modbus::Status;
using Json = nlohmann::json;

namespace {

// A temperature register holds signed tenths.
constexpr double kValueMin = -3276.8, kValueMax = 3276.7;
// The refusal text in readChannel() spells out the same bound, so the two must change together.
constexpr double kMaxDelayS = 86400;

// The keys, kLimitDefaults and limitField() share one index, 0 to 3 for hh, h, l and ll. A new
// order in one needs the same in the others.
constexpr const char* kLimitKeys[] = {"hh", "h", "l", "ll"};
constexpr Condition kLimitConditions[] = {Condition::HighHigh, Condition::High, Condition::Low, Condition::LowLow};
constexpr Severity kLimitDefaults[] = {kDefaultHighHigh, kDefaultHigh, kDefaultLow, kDefaultLowLow};
constexpr const char* kSeverities = "\"info\", \"minor\", \"major\" or \"critical\"";

// Returns a reference, so one loop over the index can both read and set the limits. Any index
// above 2 gives ll.
std::optional<Limit>& limitField(ChannelRules& c, int i) {
  switch (i) {
    case 0: return c.hh;
    case 1: return c.h;
    case 2: return c.l;
    default: return c.ll;
  }
}
// The const is cast away only to reuse the choice above; the result is const again and nothing is
// changed.
const std::optional<Limit>& limitField(const ChannelRules& c, int i) { return limitField(const_cast<ChannelRules&>(c), i); }

// The shared checks, and the alarm file's own: numbers, severities, lists.
class Reader : public module::JsonFields {
 public:
  // A number lo..hi; with `tenths`, one decimal at most (what a register tells).
  double number(const Json& v, const std::string& field, double lo, double hi, bool tenths, const std::string& allowed) const {
    // The checks rely on fail() not returning: the next line already needs a number.
    if (!v.is_number()) fail(field, &v, allowed);
    const double d = v.get<double>();
    // NaN would pass both range comparisons, so it is refused separately.
    if (!std::isfinite(d) || d < lo || d > hi) fail(field, &v, allowed);
    // A decimal such as 80.3 has no exact double, so ten times it may miss a whole number by a
    // hair; the tolerance allows for that. 80.25 gives 802.5, half a step off, and is refused.
    if (tenths && std::abs(d * 10 - std::nearbyint(d * 10)) > 1e-6) fail(field, &v, allowed);
    // 80.5 as the nearest double to it, however it was written (8.05e1).
    return tenths ? std::nearbyint(d * 10) / 10 : d;
  }
  Severity severity(const Json& v, const std::string& field) const {
    const auto s = v.is_string() ? severityOf(v.get<std::string>()) : std::nullopt;
    if (!s) fail(field, &v, kSeverities);
    return *s;
  }
  // A severity, or "off".
  std::optional<Severity> switchable(const Json& v, const std::string& field) const {
    // An empty result means switched off, which differs from a missing key: that one leaves the
    // default in place.
    if (v.is_string() && v.get<std::string>() == "off") return std::nullopt;
    const auto s = v.is_string() ? severityOf(v.get<std::string>()) : std::nullopt;
    if (!s) fail(field, &v, std::string(kSeverities) + " or \"off\"");
    return *s;
  }
  // "1-4,9" or a single number, each lo..hi.
  std::vector<int> list(const Json& v, const std::string& field, int hi, const char* what) const {
    const std::string allowed = std::string(what) + " 1.." + std::to_string(hi) + " as a number or a list like \"1-4,9\"";
    std::vector<int> out;
    if (v.is_number_integer()) {
      out.push_back(static_cast<int>(integer(v, field, 1, hi)));
      return out;
    }
    if (!v.is_string()) fail(field, &v, allowed);
    std::string error;
    const auto parsed = module::parseStationList(v.get<std::string>(), error);
    if (!parsed) fail(field, &v, allowed);
    // The upper bound is checked here for each number, because it differs between stations and
    // channels: "1-20" is refused as a channel list.
    for (int x : *parsed)
      if (x > hi) fail(field, &v, allowed);
    return *parsed;
  }
};

// Starts from default rules, so a missing key keeps its default. The order of steps matters:
// limits and rate come first with default severities, which the severity object then replaces.
ChannelRules readChannel(const Reader& rd, const Json& j, const std::string& at) {
  ChannelRules c;
  const std::string limitAllowed = "a number -3276.8..3276.7, one decimal at most";
  for (int i = 0; i < 4; ++i)
    if (const Json* v = rd.find(j, kLimitKeys[i]))
      limitField(c, i) = Limit{rd.number(*v, at + kLimitKeys[i], kValueMin, kValueMax, true, limitAllowed), kLimitDefaults[i]};
  // Each limit on its side of the next: ll <= l < h <= hh.
  const std::optional<Limit>* order[] = {&c.ll, &c.l, &c.h, &c.hh};
  // Compares every pair and not just neighbours, so ll and h are still checked when l is missing.
  // Limits on the same side may be equal, a low and a high one may not: h 80 with hh 80 passes, l
  // 10 with h 10 is refused.
  for (int i = 1; i < 4; ++i) {
    for (int k = 0; k < i; ++k) {
      if (!*order[i] || !*order[k]) continue;
      const double lo = (*order[k])->value, hi = (*order[i])->value;
      const bool sameSide = (i < 2) == (k < 2);
      if (sameSide ? hi < lo : hi <= lo) {
        // order runs from ll up to hh and kLimitKeys the other way, so 3 - i turns one index into
        // the other: i = 2 is h. The higher limit of the pair is the one reported.
        const char* key = kLimitKeys[3 - i];
        rd.fail(at + key, rd.find(j, key), std::string(sameSide ? "at or above " : "above ") + kLimitKeys[3 - k] + " (" +
                                              module::shownValue(rd.find(j, kLimitKeys[3 - k])) + ")");
      }
    }
  }
  if (const Json* v = rd.find(j, "deadband"))
    c.deadband = rd.number(*v, at + "deadband", 0, 1000, true, "a number 0..1000, one decimal at most");
  const std::string delayAllowed = "seconds 0..86400";
  if (const Json* v = rd.find(j, "on_delay_s")) c.onDelayS = rd.number(*v, at + "on_delay_s", 0, kMaxDelayS, false, delayAllowed);
  if (const Json* v = rd.find(j, "off_delay_s")) c.offDelayS = rd.number(*v, at + "off_delay_s", 0, kMaxDelayS, false, delayAllowed);
  if (const Json* v = rd.find(j, "rate")) {
    const std::string rat = at + "rate";
    if (!v->is_object()) rd.fail(rat, v, "an object with per_min (and window_s)");
    rd.onlyKeys(*v, rat + ".", {"per_min", "window_s"});
    RateRule r;
    r.severity = kDefaultRate;
    const Json* per = rd.find(*v, "per_min");
    if (!per) rd.fail(rat + ".per_min", nullptr, "a number above 0, up to 10000 (unit per minute)");
    r.perMinute = rd.number(*per, rat + ".per_min", 0, 10000, false, "a number above 0, up to 10000 (unit per minute)");
    // number() accepts its lower bound, so 0 has to be refused separately.
    if (r.perMinute <= 0) rd.fail(rat + ".per_min", per, "a number above 0, up to 10000 (unit per minute)");
    if (const Json* w = rd.find(*v, "window_s")) r.windowS = rd.number(*w, rat + ".window_s", 1, 3600, false, "seconds 1..3600");
    c.rate = r;
  }
  if (const Json* v = rd.find(j, "severity")) {
    const std::string sat = at + "severity";
    if (!v->is_object()) rd.fail(sat, v, "an object of hh, h, l, ll, rate: a severity");
    rd.onlyKeys(*v, sat + ".", {"hh", "h", "l", "ll", "rate"});
    // A severity may only go with a limit or rate that the entry has. {"h": "minor"} without an h
    // is refused, not silently dropped.
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string field = sat + "." + it.key();
      const Severity s = rd.severity(it.value(), field);
      if (it.key() == "rate") {
        if (!c.rate) rd.fail(field, &it.value(), "a severity only for a rate the entry has");
        c.rate->severity = s;
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        if (it.key() != kLimitKeys[i]) continue;
        if (!limitField(c, i)) rd.fail(field, &it.value(), std::string("a severity only for a limit the entry has (") + kLimitKeys[i] + ")");
        limitField(c, i)->severity = s;
      }
    }
  }
  return c;
}

AlarmRules readRules(const Reader& rd, const Json& j) {
  if (!j.is_object()) rd.fail("", &j, "a JSON object");
  rd.onlyKeys(j, "", {"format", "version", "stations"});
  const std::string fmt = std::string("\"") + kAlarmFormat + "\"";
  const Json* format = rd.find(j, "format");
  if (!format || !format->is_string() || format->get<std::string>() != kAlarmFormat) rd.fail("format", format, fmt);
  const Json* version = rd.find(j, "version");
  if (!version) rd.fail("version", nullptr, "an integer 1..1");
  // Called for its check only; the number itself is not needed.
  rd.integer(*version, "version", 1, kAlarmVersion);
  const Json* list = rd.find(j, "stations");
  const std::string listAllowed = "a list of station entries";
  if (!list || !list->is_array()) rd.fail("stations", list, listAllowed);

  AlarmRules rules;
  std::map<int, size_t> entryOf;  // station -> the entry that named it
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& e = (*list)[i];
    // Entries are counted from 1 in messages, so the first is "stations[1]". The dot at the end
    // lets field names follow directly, and is cut off where the entry itself is meant.
    const std::string at = "stations[" + std::to_string(i + 1) + "].";
    if (!e.is_object()) rd.fail(at.substr(0, at.size() - 1), &e, "an object with stations (and channels)");
    rd.onlyKeys(e, at, {"stations", "no_answer", "stale", "stale_after_periods", "sensor_break", "channels"});
    const Json* st = rd.find(e, "stations");
    if (!st) rd.fail(at + "stations", nullptr, "stations 1..247 as a number or a list like \"1-4,9\"");
    const std::vector<int> stations = rd.list(*st, at + "stations", module::kStationMax, "stations");
    // entryOf gets this entry's stations only after the entry has been read, so the check compares
    // with earlier entries and not with the list itself.
    for (int s : stations)
      if (auto it = entryOf.find(s); it != entryOf.end())
        rd.fail(at + "stations", st, "stations no other entry names (" + std::to_string(s) + " is in stations[" +
                                         std::to_string(it->second) + "])");
    // Keys that are missing leave these defaults, while "off" empties the setting.
    StationRules sr;
    if (const Json* v = rd.find(e, "no_answer")) sr.noAnswer = rd.switchable(*v, at + "no_answer");
    if (const Json* v = rd.find(e, "stale")) sr.stale = rd.switchable(*v, at + "stale");
    if (const Json* v = rd.find(e, "sensor_break")) sr.sensorBreak = rd.switchable(*v, at + "sensor_break");
    if (const Json* v = rd.find(e, "stale_after_periods"))
      sr.staleAfterPeriods = static_cast<int>(rd.integer(*v, at + "stale_after_periods", 1, 1000));
    if (const Json* chs = rd.find(e, "channels")) {
      if (!chs->is_array()) rd.fail(at + "channels", chs, "a list of channel entries");
      // Holds the number of the entry that named each channel, counted from 1 so that 0 can mean
      // none. It starts afresh for each station entry, since different stations may use the same
      // channels.
      std::array<size_t, module::kChannels> named{};
      for (size_t k = 0; k < chs->size(); ++k) {
        const Json& c = (*chs)[k];
        const std::string cat = at + "channels[" + std::to_string(k + 1) + "].";
        if (!c.is_object()) rd.fail(cat.substr(0, cat.size() - 1), &c, "an object with channels and limits");
        rd.onlyKeys(c, cat, {"channels", "hh", "h", "l", "ll", "deadband", "on_delay_s", "off_delay_s", "rate", "severity"});
        const Json* which = rd.find(c, "channels");
        if (!which) rd.fail(cat + "channels", nullptr, "channels 1..16 as a number or a list like \"1-4,9\"");
        const std::vector<int> channels = rd.list(*which, cat + "channels", module::kChannels, "channels");
        for (int ch : channels)
          if (named[static_cast<size_t>(ch - 1)])
            rd.fail(cat + "channels", which, "channels no other entry of the station names (" + std::to_string(ch) +
                                                 " is in channels[" + std::to_string(named[static_cast<size_t>(ch - 1)]) + "])");
        // Read once for the whole list; each channel named gets its own copy.
        const ChannelRules cr = readChannel(rd, c, cat);
        for (int ch : channels) {
          named[static_cast<size_t>(ch - 1)] = k + 1;
          sr.channels[static_cast<size_t>(ch - 1)] = cr;
        }
      }
    }
    // Every station of the list gets its own copy of the rules. alarmFileText() finds equal ones
    // again when it writes.
    for (int s : stations) {
      entryOf[s] = i + 1;
      rules.stations[s] = sr;
    }
  }
  return rules;
}

}  // namespace

std::string describe(const AlarmFileProblem& p) {
  return module::fieldMessage(p.file + ": ", {p.field, p.value, p.allowed}, "not an alarm file");
}

// file is used only in messages; nothing is opened here. problem may be null, and is written only
// on failure.
modbus::Result<AlarmRules> parseAlarmFile(std::string_view text, const std::string& file, AlarmFileProblem* problem) {
  module::JsonProblem jp;
  const std::optional<Json> j = module::parseUserJson(text, jp);
  if (!j) {
    const AlarmFileProblem p{file, module::pathText(jp.path), module::shownValue(jp), module::allowedText(jp)};
    if (problem) *problem = p;
    return makeError(Status::FileError, describe(p));
  }
  // Only refused fields are turned into a result here; any other exception goes on to the caller.
  try {
    return readRules(Reader(), *j);
  } catch (const module::FieldRefused& r) {
    const AlarmFileProblem p{file, r.field, r.value, r.allowed};
    if (problem) *problem = p;
    return makeError(Status::FileError, describe(p));
  }
}

modbus::Result<AlarmRules> readAlarmFile(const std::string& path, AlarmFileProblem* problem) {
  std::string text;
  // A file that cannot be read returns the reader's own error and leaves problem as it was, as
  // there is no field to name.
  if (auto r = module::readCapped(path, kMaxAlarmFileBytes, text); !r) return r.error();
  return parseAlarmFile(text, path, problem);
}

namespace {

// Written as read: one decimal where the value has one.
Json tenthsJson(double v) {
  // Works in whole tenths: 80.0 gives 800, divisible by 10, and is written as 80, while 80.5 gives
  // 805 and is written as 80.5.
  const double t = std::nearbyint(v * 10);
  if (std::fmod(t, 10) == 0) return static_cast<int64_t>(t / 10);
  return t / 10;
}
Json plainJson(double v) {
  // The bound keeps the value well inside the range of int64_t, where the cast is defined.
  if (std::nearbyint(v) == v && std::abs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

// The ordered JSON type keeps keys in the order they are set here, so equal rules give equal text.
nlohmann::ordered_json channelJson(const std::vector<int>& channels, const ChannelRules& c) {
  nlohmann::ordered_json j;
  j["channels"] = module::stationListText(channels);
  nlohmann::ordered_json sev = nlohmann::ordered_json::object();
  for (int i = 0; i < 4; ++i) {
    const std::optional<Limit>& l = limitField(c, i);
    if (!l) continue;
    j[kLimitKeys[i]] = tenthsJson(l->value);
    // Left out at the default, which readChannel() fills in from the same table.
    if (l->severity != kLimitDefaults[i]) sev[kLimitKeys[i]] = severityKey(l->severity);
  }
  if (c.deadband != 0) j["deadband"] = tenthsJson(c.deadband);
  if (c.onDelayS != 0) j["on_delay_s"] = plainJson(c.onDelayS);
  if (c.offDelayS != 0) j["off_delay_s"] = plainJson(c.offDelayS);
  if (c.rate) {
    j["rate"] = {{"per_min", plainJson(c.rate->perMinute)}, {"window_s", plainJson(c.rate->windowS)}};
    if (c.rate->severity != kDefaultRate) sev["rate"] = severityKey(c.rate->severity);
  }
  if (!sev.empty()) j["severity"] = sev;
  return j;
}

// The counterpart of Reader::switchable(): an empty setting has to be written as "off", since
// leaving it out would bring the default back.
nlohmann::ordered_json switchableJson(const std::optional<Severity>& s) {
  return s ? severityKey(*s) : "off";
}

}  // namespace

std::string alarmFileText(const AlarmRules& rules) {
  nlohmann::ordered_json j;
  j["format"] = kAlarmFormat;
  j["version"] = kAlarmVersion;
  j["stations"] = nlohmann::ordered_json::array();
  // Stations with equal rules share an entry, in the order of their first station.
  std::vector<std::pair<const StationRules*, std::vector<int>>> groups;
  // The groups hold pointers into rules, which stays unchanged during the call. If stations 1 and
  // 3 have equal rules and 2 differs, the entries are 1 with 3, then 2.
  for (const auto& entry : rules.stations) {
    const StationRules& sr = entry.second;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return *g.first == sr; });
    if (it == groups.end()) groups.push_back({&sr, {entry.first}});
    else it->second.push_back(entry.first);
  }
  for (const auto& [sr, stations] : groups) {
    nlohmann::ordered_json e;
    e["stations"] = module::stationListText(stations);
    // A setting is written only where it differs from its default, so changing a default constant
    // also changes what existing files mean.
    if (sr->noAnswer != kDefaultNoAnswer) e["no_answer"] = switchableJson(sr->noAnswer);
    if (sr->stale != kDefaultStale) e["stale"] = switchableJson(sr->stale);
    if (sr->staleAfterPeriods != kDefaultStaleAfterPeriods) e["stale_after_periods"] = sr->staleAfterPeriods;
    if (sr->sensorBreak != kDefaultSensorBreak) e["sensor_break"] = switchableJson(sr->sensorBreak);
    std::vector<std::pair<const ChannelRules*, std::vector<int>>> chGroups;
    for (int ch = 1; ch <= module::kChannels; ++ch) {
      const ChannelRules& cr = sr->channels[static_cast<size_t>(ch - 1)];
      // A channel with nothing but defaults gets no entry; when read back, a channel that no entry
      // names is left at its defaults.
      if (cr == ChannelRules{}) continue;
      auto it = std::find_if(chGroups.begin(), chGroups.end(), [&](const auto& g) { return *g.first == cr; });
      if (it == chGroups.end()) chGroups.push_back({&cr, {ch}});
      else it->second.push_back(ch);
    }
    if (!chGroups.empty()) {
      e["channels"] = nlohmann::ordered_json::array();
      for (const auto& [cr, channels] : chGroups) e["channels"].push_back(channelJson(channels, *cr));
    }
    j["stations"].push_back(e);
  }
  return j.dump(2) + "\n";
}

modbus::Result<void> writeAlarmFile(const std::string& path, const AlarmRules& rules) {
  // What could not be read back (limits out of order) never replaces a good file.
  const std::string text = alarmFileText(rules);
  // Rules built in memory have not passed the reader's checks. With l at 50 and h at 40 the text
  // is refused here, and the function returns before the file is touched.
  if (auto back = parseAlarmFile(text, path); !back) return back.error();
  return module::writeWholeFile(path, text, true);
}

}  // namespace alarms
