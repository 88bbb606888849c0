// The set commands: a channel's type, enable, offset, K and B, and the
// module's bus settings (station, speed, stop bits, parity); restart and
// reset-comm.
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/TextInput.h"
#include "module/ModuleClient.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;

namespace {

// Channels are counted from 0 inside and from 1 for the user: index 0 reads CH1, index 15 reads
// CH16.
std::string chText(const Context& c, int channel) {
  return channel == module::kAllChannels ? c.say("all channels") : "CH" + std::to_string(channel + 1);
}

// --ch as channel index 0..15, or kAllChannels for "all" when allowed.
std::optional<int> parseChannel(Context& c, bool allowAll, bool required, int& exitCode) {
  if (!c.args.ch) {
    // An optional channel left out returns nullopt with exitCode untouched; in the error cases
    // exitCode is set as well, which is how a caller tells them apart.
    if (!required) return std::nullopt;
    exitCode = c.usage(allowAll ? c.say("--ch is needed: a channel 1..16 or all") : c.say("--ch is needed: a channel 1..16"));
    return std::nullopt;
  }
  // Returned as it is, without the step down by one that a typed number gets below.
  if (allowAll && lower(*c.args.ch) == "all") return module::kAllChannels;
  const auto n = parseInteger(*c.args.ch, 1, module::kChannels);
  if (!n) {
    exitCode = c.usage(allowAll ? c.say("--ch %1: a channel 1..16 or all", *c.args.ch)
                                : c.say("--ch %1: a channel 1..16", *c.args.ch));
    return std::nullopt;
  }
  return static_cast<int>(*n) - 1;
}

std::string chListText(const Context& c, const std::vector<int>& channels) {
  // Also covers "all", which travels as a list holding the single value kAllChannels.
  if (channels.size() == 1) return chText(c, channels.front());
  std::string s;
  for (int ch : channels) s += (s.empty() ? "" : ", ") + chText(c, ch);
  return s;
}

// "channel": N for one channel, "channels": [..] for several or all.
void putChannels(json& j, const std::vector<int>& channels) {
  // A single real channel is a plain number: index 2 gives "channel": 3. kAllChannels is excluded
  // here because it is a marker, not an index.
  if (channels.size() == 1 && channels.front() != module::kAllChannels) {
    j["channel"] = channels.front() + 1;
    return;
  }
  json list = json::array();
  // Only kAllChannels can be left as a single entry at this point, so it is written out as every
  // channel number from 1.
  if (channels.size() == 1) {
    for (int ch = 1; ch <= module::kChannels; ++ch) list.push_back(ch);
  } else {
    for (int ch : channels) list.push_back(ch + 1);
  }
  j["channels"] = list;
}

// What a set command wrote: its name in --json ("stop bits"), and as the
// user reads it.
struct Setting {
  std::string json;
  std::string words;
};

// Reports a write that went through.
int reportSet(Context& c, const modbus::Result<void>& r, const Setting& what, const std::vector<int>* channels,
              const json& value, const std::string& note = {}) {
  // Callers may pass the result of their write straight in: a failed one ends here and nothing is
  // reported as set.
  if (!r.ok()) return c.fail(r.error());
  // Nobody answers a broadcast: it may have reached no module at all.
  const bool broadcast = c.bus.station == 0;
  if (c.args.json) {
    json j = {{"station", c.bus.station}, {"set", what.json}, {"value", value}, {"confirmed", !broadcast}};
    if (channels) putChannels(j, *channels);
    printJson(c, j);
  } else {
    // A string is taken out of the JSON value because dump() would put it in quotes; numbers do go
    // through dump().
    const std::string shown = value.is_string()    ? value.get<std::string>()
                              : value.is_boolean() ? (value.get<bool>() ? c.say("on") : c.say("off"))
                                                   : value.dump();
    std::string line = c.say("%1 %2", what.words, shown);
    if (channels) line = c.say("%1: %2", chListText(c, *channels), line);
    // For a broadcast this replaces the caller's note, which would claim a change that no module
    // has confirmed.
    if (broadcast) line = c.say("%1 (%2)", line, c.say("sent to every station; a broadcast is not confirmed"));
    else if (!note.empty()) line = c.say("%1 (%2)", line, note);
    c.env.out << line << '\n' << std::flush;
  }
  return kExitDone;
}

// A channel setting: the value checked, then the channels, then one frame
// for all, or one per channel of a list (stopping at the first that fails).
template <class Write>
int channelSet(Context& c, bool allowAll, const Setting& what, const std::optional<int64_t>& v,
               const std::string& valueError, const json& shown, Write write) {
  // Bus, value and channels are all checked before the port is opened, so a usage error never
  // sends a frame. The caller builds `shown` and `valueError` before the value is checked, so both
  // must be constructible for a bad value too.
  if (int e = checkBus(c); e >= 0) return e;
  if (!v.has_value()) return c.usage(valueError);
  const int64_t value = v.value_or(0);
  int exitCode = kExitUsage;
  std::vector<int> channels;
  if (allowAll) {
    const auto list = parseChannels(c, true, exitCode);
    if (!list) return exitCode;
    channels = *list;
  } else {
    // For settings that take just one channel; "all" is then refused as a bad channel.
    const auto ch = parseChannel(c, false, true, exitCode);
    if (!ch) return exitCode;
    channels = {*ch};
  }
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  for (size_t i = 0; i < channels.size(); ++i) {
    // There is no rollback: channels written before a failure keep their new value. If the third
    // of CH1, CH2 and CH3 fails, i is 2 and the message says 2 of 3 were written before.
    auto r = write(client, channels[i], value);
    if (!r.ok()) {
      modbus::Error e = r.error();
      // With a single entry, which includes "all", there is no partial progress to tell, so the
      // error goes out unchanged.
      if (channels.size() > 1)
        e.message = c.say("writing %1 (%2 of %3 written before): %4", chText(c, channels[i]), i, channels.size(),
                          e.message);
      return c.fail(e);
    }
  }
  // Every failed write has returned above, so only success is left to report.
  return reportSet(c, modbus::success(), what, &channels, shown);
}

// A bus setting of the module: written at the current settings; the module
// switches after its reply.
template <class Write>
int moduleSet(Context& c, const Setting& what, const json& shown, const std::string& note, Write write) {
  // Opens the client but checks neither bus nor value: each caller does both first, since a wrong
  // bus setting can leave the module out of reach at the present line settings.
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  // c.bus is not changed by the write, so the report names the station the module was written at.
  return reportSet(c, write(client), what, nullptr, shown, note);
}

}  // namespace

// The name becomes a sensor code, and the report shows the name looked up again from that code
// rather than the user's spelling. A name without a code leaves v empty, and channelSet then
// answers with the list of names.
int setType(Context& c) {
  const std::string name = c.args.value.value_or("");
  const auto code = module::sensorCodeOf(name);
  std::optional<int64_t> v;
  if (code) v = static_cast<int64_t>(*code);
  return channelSet(
      c, true, {"type", c.say("type")}, v, c.say("sensor type \"%1\": %2", name, module::sensorNamesList()),
      code ? json(std::string(*module::sensorNameOf(*code))) : json(name),
      [](module::ModuleClient& m, int ch, int64_t x) { return m.setSensorType(ch, static_cast<uint16_t>(x)); });
}

// Upper and lower case are the same here. Any word but on and off leaves v empty, which channelSet
// turns into the usage error.
int setEnable(Context& c) {
  const std::string w = lower(c.args.value.value_or(""));
  std::optional<int64_t> v;
  if (w == "on") v = 1;
  else if (w == "off") v = 0;
  return channelSet(c, true, {"enabled", c.say("enabled")}, v, c.say("enable \"%1\": on or off", c.args.value.value_or("")),
                    json(w == "on"),  // as the file's "enabled"
                    [](module::ModuleClient& m, int ch, int64_t x) { return m.setEnabled(ch, x != 0); });
}

int setOffset(Context& c) {
  // Scaled by 10 to tenths of a degree: -2.5 becomes -25. The range is checked after rounding, so
  // 12.74 gives 127 and is taken as 12.7, while 12.75 gives 128 and is refused.
  const auto v = parseRounded(c.args.value.value_or(""), 10.0, module::kModuleOffsetMin, module::kModuleOffsetMax);
  return channelSet(
      c, false, {"offset", c.say("offset")}, v,
      c.say("offset \"%1\": the module takes -12.8..12.7 (degrees, one decimal)", c.args.value.value_or("")),
      // A number, as in the file and diff: tenths exact in one decimal.
      v ? json::parse(module::tenthsText(static_cast<int>(*v))) : json(nullptr),
      [](module::ModuleClient& m, int ch, int64_t x) { return m.setOffsetTenths(ch, static_cast<int>(x)); });
}

// A fraction is rounded to a whole number before the range check: 100.6 is written, and reported,
// as 101. The 0 in the JSON value for a bad input is never shown, as channelSet stops first.
int setK(Context& c) {
  const auto v = parseRounded(c.args.value.value_or(""), 1.0, module::kModuleWordMin, module::kModuleWordMax);
  return channelSet(c, true, {"k", "k"}, v, c.say("K \"%1\": the module takes 0..65535", c.args.value.value_or("")),
                    json(v ? *v : 0),
                    [](module::ModuleClient& m, int ch, int64_t x) { return m.setK(ch, static_cast<int>(x)); });
}

// Takes its value by the same rounding and range as setK; only the client call and the name
// differ.
int setB(Context& c) {
  const auto v = parseRounded(c.args.value.value_or(""), 1.0, module::kModuleWordMin, module::kModuleWordMax);
  return channelSet(c, true, {"b", "b"}, v, c.say("B \"%1\": the module takes 0..65535", c.args.value.value_or("")),
                    json(v ? *v : 0),
                    [](module::ModuleClient& m, int ch, int64_t x) { return m.setB(ch, static_cast<int>(x)); });
}

// Changes the station the module answers at, after making sure that the target is free, since two
// modules at one station would answer over each other.
int setStation(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  const auto v = parseRounded(c.args.value.value_or(""), 1.0, module::kStationMin, module::kStationMax);
  if (!v) return c.usage(c.say("station \"%1\": 1..247", c.args.value.value_or("")));
  // A broadcast is refused before the port is opened, as it would put all modules on the line at
  // one station, where they could no longer be told apart.
  if (c.bus.station == 0)
    return c.usage(c.say("--station 0 reaches every module: each would take station %1; give the module's station 1..247",
                         *v));
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  // When the new station is the present one, the module itself would answer the check and seem to
  // occupy it, so the check is left out.
  if (*v != c.bus.station)
    if (int e = refuseTaken(c, client, static_cast<uint8_t>(*v), c.bus.line,
                            c.say("station %1 at %2", *v, lineText(c.bus.line)));
        e >= 0)
      return e;
  // In JSON "station" is the one written to and "value" the new one: a move from 1 to 5 gives
  // station 1, value 5.
  return reportSet(c, client.setModuleStation(static_cast<int>(*v), false), {"station", c.say("station")}, nullptr,
                   json(*v), c.say("the module answers at station %1 now", *v));
}

int setBaud(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  const auto v = parseInteger(c.args.value.value_or(""), 1, 10'000'000);
  const auto code = v ? module::busCodeOf(static_cast<int>(*v)) : std::nullopt;
  // 43000 is refused by name, whether or not busCodeOf has a code for it; the other speeds are
  // decided by that lookup.
  if (!v || !code || *v == 43000)
    return c.usage(c.say("bus speed \"%1\": 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600 or 115200",
                         c.args.value.value_or("")));
  // The write itself goes out at the present speed, so a new speed that this port has no code for
  // is allowed. The note then warns that the module cannot be reached from here afterwards.
  const std::string note = modbus::speedCodeOf(static_cast<int>(*v)) < 0
                               ? c.say("the module answers at %1 bit/s now; this port cannot run that speed", *v)
                               : c.say("the module answers at %1 bit/s now", *v);
  return moduleSet(c, {"baud", c.say("baud")}, json(*v), note,
                   [&](module::ModuleClient& m) { return m.setBusSpeed(static_cast<int>(*v), false); });
}

int setStopBits(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  // Whole numbers only: 1.5 is refused here, though stopCodeOf takes a double.
  const auto v = parseInteger(c.args.value.value_or(""), 1, 2);
  if (!v) return c.usage(c.say("stop bits \"%1\": 1 or 2", c.args.value.value_or("")));
  // The code is used below without a test, which relies on stopCodeOf knowing both 1 and 2.
  const auto code = module::stopCodeOf(static_cast<double>(*v));
  return moduleSet(c, {"stop bits", c.say("stop bits")}, json(*v), c.say("the module uses %1 stop bits now", *v),
                   [&](module::ModuleClient& m) { return m.setStopBits(*code, false); });
}

// The word is lowered before the lookup, and the report repeats it in that form.
int setParity(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  const std::string p = lower(c.args.value.value_or(""));
  const auto code = module::parityCodeOf(p);
  if (!code) return c.usage(c.say("parity \"%1\": none, odd or even", c.args.value.value_or("")));
  return moduleSet(c, {"parity", c.say("parity")}, json(p), c.say("the module uses parity %1 now", p),
                   [&](module::ModuleClient& m) { return m.setParity(*code, false); });
}

namespace {

// A restart or a reset that went out but whose echo did not come back: the
// module may well have taken it (it restarts without replying), so this is
// said as it is, not as no answer.
bool echoLost(const modbus::Result<void>& r) {
  // A damaged echo counts like a missing one: something came back, but it proves neither success
  // nor refusal. Other errors, such as an exception, stay real failures.
  return r.status() == Status::NoAnswer || r.status() == Status::BadCrc;
}

// Ends with kExitDone, so a script that must know whether the module took the command has to read
// "confirmed". j comes by value and gets that field added here.
int sentUnconfirmed(Context& c, json j) {
  if (c.args.json) {
    j["confirmed"] = false;
    printJson(c, j);
  } else {
    c.env.out << c.say("station %1: sent, the module restarts without confirming", c.bus.station) << '\n' << std::flush;
  }
  return kExitDone;
}

}  // namespace

int restart(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto r = client.restart();
  // Must come before the test for r.ok(): a lost echo is an error result too and would otherwise
  // end as a failure.
  if (echoLost(r)) return sentUnconfirmed(c, {{"station", c.bus.station}, {"restart", true}});
  if (!r.ok()) return c.fail(r.error());
  const bool broadcast = c.bus.station == 0;
  if (c.args.json) printJson(c, {{"station", c.bus.station}, {"restart", true}, {"confirmed", !broadcast}});
  else if (broadcast) c.env.out << c.say("restart sent to every station; a broadcast is not confirmed") << '\n' << std::flush;
  else c.env.out << c.say("station %1: restarting", c.bus.station) << '\n' << std::flush;
  return kExitDone;
}

int resetComm(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  // The module comes back at station 1, 9600 8N1: another one there would
  // hide it. The module itself is the one answering there when it already is.
  const modbus::LineSettings factory{.baud = 9600};
  // At station 1 with the factory line the module would answer the check itself, so it is left out
  // there. In all other cases, a broadcast included, station 1 at 9600 8N1 must be free before the
  // reset is sent.
  if (!(c.bus.station == 1 && c.bus.line == factory))
    if (int e = refuseTaken(c, client, 1, factory, c.say("station %1 at %2", 1, lineText(factory))); e >= 0) return e;
  auto r = client.resetComm();
  // The station in this report is the one the reset was sent to, as its effect is not known.
  if (echoLost(r)) return sentUnconfirmed(c, {{"station", c.bus.station}, {"reset_comm", true}});
  if (!r.ok()) return c.fail(r.error());
  const bool broadcast = c.bus.station == 0;
  // Here "station" is 1, where the module is after the reset, and not the station it was addressed
  // at.
  if (c.args.json)
    printJson(c, {{"reset_comm", true}, {"station", 1}, {"baud", 9600}, {"stop_bits", 1}, {"parity", "none"},
                  {"confirmed", !broadcast}});
  else
    c.env.out << (broadcast ? c.say("communication parameters reset: station 1, 9600 bit/s, 8N1 (sent to every station; a "
                                    "broadcast is not confirmed)")
                            : c.say("communication parameters reset: station 1, 9600 bit/s, 8N1"))
              << '\n'
              << std::flush;
  return kExitDone;
}

}  // namespace cli::commands
