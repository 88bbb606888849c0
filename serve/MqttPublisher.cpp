/*
 * Turns line events into MQTT messages along two paths. States, diagnostics and alarm events go
 * through a bounded queue: enqueue() adds them, pump() hands them to the client in order, and
 * onPublished() removes them once acknowledged. Retained facts (availability, line status,
 * discovery, alarm summary) skip the queue and are dropped while disconnected, so onConnected()
 * sends them again from the stations, lines and alarm engines held here. A reading feeds both
 * paths and the line's alarm engine. Nothing here takes a lock, so calls, the client's callbacks
 * included, must not overlap.
 */
#include "serve/MqttPublisher.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "module/CsvLog.h"
#include "module/ModuleConfig.h"
#include "module/ModuleMap.h"

namespace serve {

using OJson = nlohmann::ordered_json;

namespace {

// A word of a discovery topic or unique id: letters, digits and '_'.
std::string idWord(const std::string& s) {
  std::string out;
  // The cast matters: isalnum() is undefined for a negative char, which a UTF-8 byte can be.
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// Padded to four digits, so ids keep one width: 0x2a gives "002a".
std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

// Whether channel i has a value to give: the station answered, the channel is on and the sensor is
// not at fault. stateJson() and changed() share this rule, so a value turning to null counts as a
// change.
bool shown(const module::StationReading& r, size_t i) { return r.ok() && r.enabled[i] && !r.temps[i].fault(); }

}  // namespace

std::string MqttPublisher::isoTime(int64_t utcMs) {
  // Rounds down before 1970 too, so that ms stays within 0..999: -1 gives second -1 and ms 999,
  // where plain division would give second 0 and ms -1.
  const std::time_t secs = static_cast<std::time_t>(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
  const int ms = static_cast<int>(utcMs - int64_t{secs} * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return b;
}

namespace {

int64_t systemUtcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// An empty utcMs falls back to the system clock; a test can pass its own.
MqttPublisher::MqttPublisher(MqttConfig config, MqttClient& client, modbus::LineClock& clock,
                             std::function<int64_t()> utcMs)
    : config_(std::move(config)),
      client_(client),
      clock_(clock),
      alarmClock_(clock, utcMs ? std::move(utcMs) : std::function<int64_t()>(systemUtcMs)) {}

// The old engine goes first, so its alarms are not carried over to the new rules. Without rules
// the line simply has no engine, and the summary sent at the end no longer lists it.
void MqttPublisher::setAlarms(const std::string& line, std::optional<alarms::AlarmRules> rules, int64_t periodUs) {
  engines_.erase(line);
  if (rules) engines_[line] = std::make_unique<alarms::AlarmEngine>(std::move(*rules), alarmClock_, periodUs);
  publishAlarmSummary();
}

void MqttPublisher::alarmEvents(const std::string& line, const std::vector<alarms::AlarmEvent>& events) {
  // This runs after each reading and each tick; without this return the retained summary would go
  // out every time.
  if (events.empty()) return;
  for (const alarms::AlarmEvent& e : events) {
    const std::string text = alarms::eventJson(e);
    enqueue({config_.prefix + "/" + line + "/" + std::to_string(e.station) + "/event", text, false});
    if (onAlarmEvent_) onAlarmEvent_(line, text);
  }
  publishAlarmSummary();
}

// Retained: what is not normal now, so a dashboard that starts late knows.
void MqttPublisher::publishAlarmSummary() {
  // A service without alarm files says nothing of alarms (once it had
  // some, its summary is cleared to []).
  if (engines_.empty() && !alarmSummarySent_) return;
  // direct() sends nothing while disconnected, so the flag records whether this summary had a
  // connection to go out on.
  alarmSummarySent_ = connected_;
  OJson list = OJson::array();
  std::map<std::pair<std::string, int>, bool> any;
  for (const auto& [line, engine] : engines_) {
    // Each station of a line with an engine starts as false, so one without alarms is told OFF and
    // not left out.
    for (const auto& [key, s] : stations_)
      if (key.first == line) any[key] = false;
    for (const alarms::Alarm& a : engine->alarms()) {
      OJson j;
      j["line"] = line;
      j["station"] = a.station;
      // Channel 0 stands for the station itself and is written as null; acknowledge() reads null
      // back as 0.
      j["channel"] = a.channel ? OJson(a.channel) : OJson(nullptr);
      j["condition"] = alarms::conditionKey(a.condition);
      j["severity"] = alarms::severityKey(a.severity);
      j["state"] = alarms::stateKey(a.state);
      j["value"] = a.value ? OJson(*a.value) : OJson(nullptr);
      j["limit"] = a.limit ? OJson(*a.limit) : OJson(nullptr);
      j["raised"] = alarms::utcText(a.raisedUtcMs);
      list.push_back(std::move(j));
      // An alarm can be in the list and no longer active; it then does not turn its station ON.
      if (a.active()) any[{line, a.station}] = true;
    }
  }
  direct({config_.prefix + "/alarms", list.dump(), true});
  for (const auto& [key, on] : any) {
    auto it = stationAlarm_.find(key);
    // Only a change is sent. onConnected() empties stationAlarm_, so what was noted here while
    // disconnected still goes out later.
    if (it != stationAlarm_.end() && it->second == on) continue;
    stationAlarm_[key] = on;
    direct({config_.prefix + "/" + key.first + "/" + std::to_string(key.second) + "/alarm", on ? "ON" : "OFF", true});
  }
}

// {"channel": 5, "condition": "h"} on PREFIX/LINE/STATION/ack; channel null
// or 0 for the station's own conditions.
void MqttPublisher::acknowledge(const std::string& topic, const std::string& payload) {
  const std::string head = config_.prefix + "/";
  // The length test keeps the subtraction below from wrapping: with prefix "p", "p/ack" passes the
  // other two tests but has 5 characters where at least 6 are needed.
  if (topic.rfind(head, 0) != 0 || topic.size() < head.size() + 4 || topic.substr(topic.size() - 4) != "/ack") return;
  // With prefix "p", "p/oven/12/ack" leaves "oven/12": line "oven", station 12.
  const std::string middle = topic.substr(head.size(), topic.size() - head.size() - 4);
  const size_t slash = middle.find('/');
  if (slash == std::string::npos) return;
  const std::string line = middle.substr(0, slash);
  auto engine = engines_.find(line);
  if (engine == engines_.end()) return;
  int station = 0;
  for (char c : middle.substr(slash + 1)) {
    // The range is tested before the next digit is added, so the number stays below 2480 and
    // cannot overflow, however long the text.
    if (c < '0' || c > '9' || station > 247) return;
    station = station * 10 + (c - '0');
  }
  // With exceptions off, text that is not JSON gives a discarded value, which the is_object() test
  // turns away.
  const OJson j = OJson::parse(payload, nullptr, false);
  if (!j.is_object() || !j.contains("condition") || !j["condition"].is_string()) return;
  const auto cond = alarms::conditionOf(j["condition"].get<std::string>());
  if (!cond) return;
  int channel = 0;
  if (j.contains("channel") && !j["channel"].is_null()) {
    if (!j["channel"].is_number_integer() || j["channel"].get<int>() < 0 || j["channel"].get<int>() > 16) return;
    channel = j["channel"].get<int>();
  }
  // The engine's answer takes the same way as events from a reading: queued, passed to the
  // listener, then the summary.
  alarmEvents(line, engine->second->acknowledge(station, channel, *cond));
}

std::string MqttPublisher::stationTopic(const Station& s, const char* what) const {
  return config_.prefix + "/" + s.line + "/" + std::to_string(s.station) + "/" + what;
}

MqttPublisher::Station* MqttPublisher::find(const std::string& line, int station) {
  auto it = stations_.find({line, station});
  return it == stations_.end() ? nullptr : &it->second;
}

// Stations that stay keep their state, such as sequence number and last reading; only the period
// is refreshed. Stations and lines no longer named have their retained topics cleared.
void MqttPublisher::setLines(const std::vector<LineConfig>& lines) {
  std::set<std::pair<std::string, int>> want;
  std::set<std::string> names;
  for (const LineConfig& l : lines) {
    names.insert(l.name);
    for (int st : l.stations) {
      want.insert({l.name, st});
      Station& s = stations_[{l.name, st}];
      s.line = l.name;
      s.station = st;
      // Widened before multiplying: 3,000,000 ms times 1000 does not fit 32 bits.
      s.periodUs = int64_t{l.periodMs} * 1000;
    }
  }
  for (auto it = stations_.begin(); it != stations_.end();) {
    if (want.count(it->first)) {
      ++it;
      continue;
    }
    // Before the erase, since the topics to clear are built from the station's own fields.
    undiscover(it->second);
    it = stations_.erase(it);
  }
  for (auto it = lineUp_.begin(); it != lineUp_.end();) {
    if (names.count(it->first)) {
      ++it;
      continue;
    }
    // An empty retained message makes the broker forget the one it holds.
    direct({lineTopic(it->first), "", true});
    it = lineUp_.erase(it);
  }
}

void MqttPublisher::onEvent(const LineEvent& e) {
  switch (e.kind) {
    case LineEvent::Kind::LineDown:
    case LineEvent::Kind::LineUp: {
      const bool up = e.kind == LineEvent::Kind::LineUp;
      auto it = lineUp_.find(e.line);
      if (it == lineUp_.end() || it->second != up) {
        lineUp_[e.line] = up;
        direct({lineTopic(e.line), up ? "online" : "offline", true});
      }
      // Line events end here, before the station lookup, which they do not need.
      return;
    }
    default: break;
  }
  Station* s = find(e.line, e.reading.station);
  if (!s) return;  // a line or station no longer in the config
  switch (e.kind) {
    case LineEvent::Kind::Reading: reading(*s, e.reading, e.utcMs); break;
    case LineEvent::Kind::Identity:
      s->identity = e.identity;
      // Forces a new announcement, as the ids and device fields come from the identity. If no
      // types are known yet, reading() announces once they are.
      s->discoveredTypes.reset();
      if (s->lastPublished && s->lastPublished->types) discover(*s);
      break;
    case LineEvent::Kind::Diagnostics: {
      OJson j;
      j["time"] = isoTime(e.utcMs);
      j["module_temperature"] = e.moduleTemperature ? OJson(*e.moduleTemperature) : OJson(nullptr);
      j["timeouts"] = e.timeouts;
      enqueue({stationTopic(*s, "diagnostics"), j.dump(), false});
      break;
    }
    default: break;
  }
}

// Compares with the last reading published, not the last one taken, so a slow drift adds up until
// it passes the deadband. With a deadband of 0.5 a difference of 5 tenths is held back and 6 is
// sent; the small extra term absorbs rounding in the product.
bool MqttPublisher::changed(const Station& s, const module::StationReading& r) const {
  if (!s.lastPublished) return true;
  const module::StationReading& p = *s.lastPublished;
  if (module::csvStatus(p.error) != module::csvStatus(r.error) || p.types != r.types) return true;
  for (size_t i = 0; i < r.temps.size(); ++i) {
    if (p.enabled[i] != r.enabled[i] || shown(p, i) != shown(r, i)) return true;
    // Catches one fault turning into another, where the value is null both times.
    if (r.ok() && r.enabled[i] && p.temps[i].fault() != r.temps[i].fault()) return true;
    // Beyond the deadband, in tenths, so that 0.1 is one step exactly.
    if (shown(r, i) && std::abs(r.temps[i].tenths - p.temps[i].tenths) > config_.deadband * 10 + 1e-6)
      return true;
  }
  return false;
}

void MqttPublisher::reading(Station& s, const module::StationReading& r, int64_t utcMs) {
  const int64_t now = clock_.nowUs();
  // Any result but PortError, a time-out included, means the port itself works, so the line counts
  // as up even if no LineUp event came.
  if (r.error.status != modbus::Status::PortError) {
    auto it = lineUp_.find(s.line);
    if (it == lineUp_.end() || !it->second) {
      lineUp_[s.line] = true;
      direct({lineTopic(s.line), "online", true});
    }
  }
  if (r.ok()) {
    s.lastGoodUs = now;
    setOnline(s, true);
  }
  // Sent on every poll if so configured; otherwise for the first reading, after kRepublishUs
  // without one, or on a change.
  const bool due = config_.publish == PublishMode::EveryPoll || !s.lastPublishUs ||
                   now - *s.lastPublishUs >= kRepublishUs || changed(s, r);
  if (due) {
    // The sequence number grows only for states that are queued, so a receiver sees a gap when a
    // full queue dropped one, not when an unchanged reading was held back.
    enqueue({stationTopic(s, "state"), stateJson(++s.seq, r, utcMs), false});
    s.lastPublishUs = now;
    s.lastPublished = r;
  }
  // Must follow the block above: discover() takes the types from lastPublished. If nothing was
  // due, changed() has already found the types equal.
  if (r.ok() && r.types && s.identity && s.discoveredTypes != r.types) discover(s);
  // The engine gets every reading, also those not published.
  if (auto e = engines_.find(s.line); e != engines_.end()) alarmEvents(s.line, e->second->feed(r));
  tick();
}

namespace {

// A JSON string as the JSON library writes it: UTF-8 kept, control
// characters escaped.
void putString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Without the cast, UTF-8 bytes would be negative where char is signed, and would be
        // escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(c));
          out += b;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// A number of tenths or a round trip: the shortest digits that read back
// the same, and ".0" on a whole number, as the JSON library writes a double.
void putNumber(std::string& out, double v) {
  char b[64];
  // Fixed format avoids an exponent, and to_chars ignores the locale, so the point stays a point.
  // 23.5 gives "23.5"; 23 gives "23" and then ".0".
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  const std::string_view digits(b, static_cast<size_t>(r.ptr - b));
  out += digits;
  if (digits.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace

// Written directly, not through a JSON document: it goes out with every
// reading, and a document costs a few hundred allocations each time.
std::string MqttPublisher::stateJson(uint64_t seq, const module::StationReading& r, int64_t utcMs) {
  std::string out;
  out.reserve(1500);
  out += "{\"time\":";
  putString(out, isoTime(utcMs));
  out += ",\"seq\":";
  out += std::to_string(seq);
  out += ",\"status\":";
  putString(out, module::csvStatus(r.error));
  out += ",\"round_trip_ms\":";
  // An exception is an answer from the module too, so it has a round trip.
  const bool replied = r.ok() || r.error.status == modbus::Status::Exception;
  // Microseconds to milliseconds with one decimal: 12345 becomes 123.45, rounds to 123 and is
  // written as 12.3.
  if (replied) putNumber(out, std::round(static_cast<double>(r.roundTripUs) / 100.0) / 10.0);
  else out += "null";
  out += ",\"channels\":[";
  for (size_t i = 0; i < r.temps.size(); ++i) {
    if (i) out += ',';
    out += "{\"ch\":";
    out += std::to_string(i + 1);
    out += ",\"type\":";
    if (r.types) putString(out, module::typeText((*r.types)[i]));
    else out += "null";
    out += ",\"unit\":";
    putString(out, r.types ? module::unitOf((*r.types)[i]) : std::string_view());
    out += ",\"enabled\":";
    out += r.enabled[i] ? "true" : "false";
    out += ",\"fault\":";
    // A channel that is off, or a station that did not answer, reports no fault; the status field
    // tells of a missing answer.
    out += r.ok() && r.enabled[i] && r.temps[i].fault() ? "true" : "false";
    out += ",\"value\":";
    if (shown(r, i)) putNumber(out, static_cast<double>(r.temps[i].tenths) / 10.0);
    else out += "null";
    out += '}';
  }
  out += "]}";
  return out;
}

void MqttPublisher::setOnline(Station& s, bool online) {
  // Only a change is sent. One made while disconnected is kept in s.online and goes out with
  // republishAll().
  if (s.online == online) return;
  s.online = online;
  direct({stationTopic(s, "availability"), online ? "online" : "offline", true});
}

// Does what depends on time and not on a reading: stations without a good reading for
// kOfflinePeriods of their own periods go offline, engines advance, and the queue gets another
// try. A silent station is noticed only when this is called.
void MqttPublisher::tick() {
  const int64_t now = clock_.nowUs();
  for (auto& [key, s] : stations_)
    if (s.online && s.lastGoodUs && now - *s.lastGoodUs >= kOfflinePeriods * s.periodUs) setOnline(s, false);
  for (auto& [line, engine] : engines_) alarmEvents(line, engine->advance());
  pump();
}

// The order is a contract with discover(), which uses indexes 0 to 15 for the channels, then 16
// module temperature, 17 round trip, 18 time-outs. undiscover() clears the same list.
std::vector<std::string> MqttPublisher::discoveryTopics(const Station& s) const {
  const std::string node = idWord(config_.clientId) + "_" + idWord(s.line) + "_" + std::to_string(s.station);
  std::vector<std::string> out;
  for (int ch = 1; ch <= 16; ++ch)
    out.push_back(config_.discoveryPrefix + "/sensor/" + node + "/ch" + std::to_string(ch) + "/config");
  for (const char* d : {"module_temperature", "round_trip", "timeouts"})
    out.push_back(config_.discoveryPrefix + "/sensor/" + node + "/" + d + "/config");
  return out;
}

void MqttPublisher::discover(Station& s) {
  // Does nothing until both the identity and the channel types are known; whichever arrives last
  // brings the call that succeeds.
  if (!config_.discovery || !s.identity || !s.lastPublished || !s.lastPublished->types) return;
  const auto& types = *s.lastPublished->types;
  const StationIdentity& id = *s.identity;
  // Built from the module's own identity and station, without the line name, so renaming a line
  // keeps the unique ids.
  const std::string uid = "qv64k_" + idWord(id.model) + "_" + hex4(id.randomId) + "_" + std::to_string(s.station);
  OJson device;
  device["identifiers"] = OJson::array({uid});
  device["name"] = id.model + " " + s.line + " " + std::to_string(s.station);
  device["model"] = id.model;
  device["sw_version"] = module::firmwareText(id.firmware);
  const std::string state = stationTopic(s, "state"), diag = stationTopic(s, "diagnostics");
  auto base = [&](const std::string& name, const std::string& object) {
    OJson j;
    j["name"] = name;
    j["unique_id"] = uid + "_" + object;
    j["object_id"] = idWord(s.line) + "_" + std::to_string(s.station) + "_" + object;
    j["availability_mode"] = "all";
    // With mode "all", an entity is available only while both the bridge and its station are
    // online.
    j["availability"] = OJson::array({OJson{{"topic", bridgeTopic()}}, OJson{{"topic", stationTopic(s, "availability")}}});
    j["device"] = device;
    return j;
  };
  const std::vector<std::string> topics = discoveryTopics(s);
  for (size_t i = 0; i < 16; ++i) {
    OJson j = base("CH" + std::to_string(i + 1), "ch" + std::to_string(i + 1));
    j["state_topic"] = state;
    // Counts from 0 in the order stateJson() writes: CH1 reads channels[0].
    const std::string at = "value_json.channels[" + std::to_string(i) + "].value";
    j["value_template"] = "{{ " + at + " }}";
    // A channel at fault or off is unavailable alone; the station stays.
    j["availability"].push_back(
        OJson{{"topic", state}, {"value_template", "{{ 'online' if " + at + " is not none else 'offline' }}"}});
    const std::string unit(module::unitOf(types[i]));
    if (!unit.empty()) j["unit_of_measurement"] = unit;
    if (unit == "°C") j["device_class"] = "temperature";
    j["state_class"] = "measurement";
    direct({topics[i], j.dump(), true});
  }
  OJson mt = base("Module temperature", "module_temperature");
  mt["state_topic"] = diag;
  mt["value_template"] = "{{ value_json.module_temperature }}";
  mt["unit_of_measurement"] = "°C";
  mt["device_class"] = "temperature";
  mt["entity_category"] = "diagnostic";
  direct({topics[16], mt.dump(), true});
  OJson rt = base("Round trip", "round_trip");
  rt["state_topic"] = state;
  rt["value_template"] = "{{ value_json.round_trip_ms }}";
  rt["unit_of_measurement"] = "ms";
  rt["device_class"] = "duration";
  rt["entity_category"] = "diagnostic";
  direct({topics[17], rt.dump(), true});
  OJson to = base("Time-outs", "timeouts");
  to["state_topic"] = diag;
  to["value_template"] = "{{ value_json.timeouts }}";
  // Home Assistant takes a fall in such a counter as a restart from zero, not as a negative
  // amount.
  to["state_class"] = "total_increasing";
  to["entity_category"] = "diagnostic";
  direct({topics[18], to.dump(), true});
  if (engines_.count(s.line)) {
    OJson al = base("Alarm", "alarm");
    al["state_topic"] = stationTopic(s, "alarm");
    al["payload_on"] = "ON";
    al["payload_off"] = "OFF";
    al["device_class"] = "problem";
    direct({alarmDiscoveryTopic(s), al.dump(), true});
  }
  // Set even if direct() had no connection; republishAll() uses it to know which stations to
  // announce again.
  s.discoveredTypes = types;
}

std::string MqttPublisher::alarmDiscoveryTopic(const Station& s) const {
  return config_.discoveryPrefix + "/binary_sensor/" + idWord(config_.clientId) + "_" + idWord(s.line) + "_" +
         std::to_string(s.station) + "/alarm/config";
}

void MqttPublisher::undiscover(const Station& s) {
  if (config_.discovery) {
    for (const std::string& t : discoveryTopics(s)) direct({t, "", true});
    // Cleared whether or not the line has an engine now, since it may have had one when the
    // station was announced.
    direct({alarmDiscoveryTopic(s), "", true});
  }
  direct({stationTopic(s, "availability"), "", true});
}

void MqttPublisher::direct(const MqttMessage& m) {
  // The message id is not kept, so onPublished() ignores the acknowledgement.
  if (connected_) client_.publish(m);
}

void MqttPublisher::enqueue(MqttMessage m) {
  queue_.push_back(Entry{std::move(m)});
  ++stats_.queued;
  // Over the limit the oldest entry goes, even one already handed to the client; its id is
  // forgotten, so a late acknowledgement finds nothing. Front serial and sent count move together:
  // 10 and 2 become 11 and 1, and still point at the same next entry.
  while (queue_.size() > config_.queueSize) {
    const Entry& old = queue_.front();
    if (old.mid >= 0) inFlight_.erase(old.mid);
    queue_.pop_front();
    ++frontSerial_;
    if (sentUpTo_ > 0) --sentUpTo_;
    ++stats_.dropped;
  }
  pump();
}

void MqttPublisher::pump() {
  // Entries before sentUpTo_ are with the client, those from it on still wait. At most kInFlight
  // are unacknowledged at once.
  while (connected_ && sentUpTo_ < queue_.size() && inFlight_.size() < kInFlight) {
    Entry& e = queue_[sentUpTo_];
    const int mid = client_.publish(e.message);
    // The client cannot take it now; the entry keeps its place and the next pump() starts with it.
    if (mid < 0) return;
    e.mid = mid;
    // A serial, not an index, because indexes shift as the front is removed. With front serial
    // 100, index 3 is stored as 103; after two removals 103 - 102 finds it at index 1.
    inFlight_[mid] = frontSerial_ + sentUpTo_;
    ++sentUpTo_;
  }
}

void MqttPublisher::onPublished(int mid) {
  auto it = inFlight_.find(mid);
  if (it == inFlight_.end()) return;  // a retained fact, or a dropped entry
  const uint64_t serial = it->second;
  inFlight_.erase(it);
  if (serial >= frontSerial_ && serial - frontSerial_ < queue_.size()) queue_[serial - frontSerial_].acked = true;
  // Acknowledgements may come out of order, but entries leave only from the front. If 101 is
  // acknowledged before 100, both stay; the one for 100 then removes and counts both.
  while (!queue_.empty() && queue_.front().acked) {
    queue_.pop_front();
    ++frontSerial_;
    if (sentUpTo_ > 0) --sentUpTo_;
    ++stats_.delivered;
  }
  pump();
}

void MqttPublisher::republishAll() {
  client_.publish({bridgeTopic(), "online", true});
  for (const auto& [line, up] : lineUp_) client_.publish({lineTopic(line), up ? "online" : "offline", true});
  for (auto& [key, s] : stations_) {
    client_.publish({stationTopic(s, "availability"), s.online ? "online" : "offline", true});
    if (s.discoveredTypes) discover(s);
  }
}

void MqttPublisher::onConnected() {
  // Set first, because discover() and the alarm summary go through direct(), which sends only
  // while connected.
  connected_ = true;
  republishAll();
  // Forgets what was sent before, so the summary gives each station's ON or OFF again.
  stationAlarm_.clear();
  publishAlarmSummary();
  // Subscribed on each connection, as a clean session does not keep subscriptions.
  if (config_.discovery) client_.subscribe(config_.discoveryPrefix + "/status");
  if (!engines_.empty()) client_.subscribe(config_.prefix + "/+/+/ack");
  // Last, so the retained facts go out ahead of the queued states.
  pump();
}

// What was handed over stays the client's to send again (see MqttClient).
void MqttPublisher::onDisconnected() { connected_ = false; }

void MqttPublisher::onMessage(const std::string& topic, const std::string& payload) {
  // Both subscriptions arrive here; acknowledge() ignores a topic that does not end in "/ack".
  acknowledge(topic, payload);
  if (!config_.discovery || topic != config_.discoveryPrefix + "/status" || payload != "online") return;
  // Home Assistant came back and forgot its entities.
  for (auto& [key, s] : stations_)
    if (s.discoveredTypes) discover(s);
}

// For a clean end, where the broker does not send the will. The bridge goes last and its id is
// returned, so the caller can wait for that acknowledgement; -1 means it was not sent. The
// stations' own online flags stay as they are.
int MqttPublisher::publishOffline() {
  if (!connected_) return -1;
  for (auto& [key, s] : stations_) client_.publish({stationTopic(s, "availability"), "offline", true});
  for (const auto& [line, up] : lineUp_) client_.publish({lineTopic(line), "offline", true});
  return client_.publish({bridgeTopic(), "offline", true});
}

MqttPublisher::Stats MqttPublisher::stats() const {
  Stats s = stats_;
  // Includes entries handed to the client and not yet removed.
  s.waiting = queue_.size();
  return s;
}

}  // namespace serve
