/*
 * Carries out the commands of a Modbus RTU command line tool for a 16-channel temperature module:
 * port listing, reading, setting, backup, restore, comparison, scanning, port search and CSV
 * logging. A command takes the Context, which holds the arguments, the bus options and the output
 * streams, and returns the exit code of the process. The order of work matters: checkBus fills
 * c.bus, the arguments are checked against it, and then the port is opened, so wrong input is
 * refused before a frame goes out. The checking helpers return -1 to go on and an exit code of 0
 * or more to stop, which is why calls are chained with e >= 0. Commands for one module talk
 * through the client from openClient, while restore and scan step one open port through many
 * stations. Results go to c.env.out and the progress and diagnostics written here to c.env.err, so
 * a script can read the first without the second.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/BusCommands.h"
#include "cli/BackupStations.h"
#include "cli/Lines.h"
#include "cli/PortFinder.h"
#include "cli/Rescue.h"
#include "cli/Portable.h"
#include "cli/SerialLayerFactory.h"
#include "cli/JsonValues.h"
#include "cli/TextInput.h"
#include "module/ConfigFile.h"
#include "module/CsvLog.h"
#include "module/LocalTime.h"
#include "module/ModuleClient.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char of a UTF-8 text can have.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Channels are indexes from 0 inside the program and numbers from 1 for the user: index 0 gives
// "CH1", index 15 "CH16". kAllChannels is a marker, not an index, so it must be tested before the
// addition.
std::string chText(int channel) {
  return channel == module::kAllChannels ? std::string("all channels") : "CH" + std::to_string(channel + 1);
}

// Indents by two spaces and flushes, so that a program reading through a pipe gets the whole
// document at once.
void printJson(Context& c, const json& j) { c.env.out << j.dump(2) << '\n' << std::flush; }

// Checks the common options; -1 to go on, else the exit code.
int checkBus(Context& c, bool needPort = true) {
  // parseBus fills c.bus, which the other helpers read, so this has to run before any of them.
  // Commands that can work without a --port pass needPort as false.
  auto r = c.parseBus(needPort);
  if (!r.ok()) return c.usage(r.error().message);
  return -1;
}

// --ch as channel index 0..15, or kAllChannels for "all" when allowed.
std::optional<int> parseChannel(Context& c, bool allowAll, bool required, int& exitCode) {
  // exitCode is written just where the input is refused. An absent --ch that is not required also
  // gives nullopt but leaves exitCode as the caller set it.
  if (!c.args.ch) {
    if (!required) return std::nullopt;
    exitCode = c.usage(std::string("--ch is needed: a channel 1..16") + (allowAll ? " or all" : ""));
    return std::nullopt;
  }
  // "all" is tested before the number is parsed, and when allowAll is false it falls through to
  // parseInteger and is refused as no number.
  if (allowAll && lower(*c.args.ch) == "all") return module::kAllChannels;
  const auto n = parseInteger(*c.args.ch, 1, module::kChannels);
  if (!n) {
    exitCode = c.usage("--ch " + *c.args.ch + ": a channel 1..16" + (allowAll ? " or all" : ""));
    return std::nullopt;
  }
  // The user's 1..16 becomes the index 0..15.
  return static_cast<int>(*n) - 1;
}

// --ch where all is taken: "all" ({kAllChannels}), one channel or a list
// like 1-4,9, as channel indexes 0..15 in the order given. A list of all 16
// is "all".
std::optional<std::vector<int>> parseChannels(Context& c, bool required, int& exitCode) {
  // As in parseChannel, exitCode is set for a missing --ch just when the option is required, so an
  // optional caller has to test c.args.ch itself to tell absent from wrong.
  if (!c.args.ch) {
    if (required) exitCode = c.usage("--ch is needed: a channel 1..16, a list like 1-4,9, or all");
    return std::nullopt;
  }
  // All channels travel as a list with the single element kAllChannels. Code that takes such a
  // list must therefore look at the element as well as at the size.
  if (lower(*c.args.ch) == "all") return std::vector<int>{module::kAllChannels};
  std::string error;
  auto list = parseNumberList(*c.args.ch, 1, module::kChannels, error);
  if (!list) {
    // The parser's own error text is dropped here for a message that shows the accepted forms of
    // --ch.
    exitCode = c.usage("--ch " + *c.args.ch + ": channels 1..16, a list like 1-4,9, or all");
    return std::nullopt;
  }
  if (list->size() == static_cast<size_t>(module::kChannels)) return std::vector<int>{module::kAllChannels};
  // From numbers to indexes: 1-4,9 is parsed as 1, 2, 3, 4, 9 and leaves here as 0, 1, 2, 3, 8.
  for (int& ch : *list) --ch;
  return list;
}

// Indexes 0, 1 and 8 give "CH1, CH2, CH9". A single element goes straight to chText, so the
// kAllChannels marker reads "all channels".
std::string chListText(const std::vector<int>& channels) {
  if (channels.size() == 1) return chText(channels.front());
  std::string s;
  for (int ch : channels) s += (s.empty() ? "" : ", ") + chText(ch);
  return s;
}

// "channel": N for one channel, "channels": [..] for several or all.
void putChannels(json& j, const std::vector<int>& channels) {
  // A list of one element is either one channel or the marker for all, so the size alone does not
  // decide which key is used.
  if (channels.size() == 1 && channels.front() != module::kAllChannels) {
    j["channel"] = channels.front() + 1;
    return;
  }
  json list = json::array();
  // With the single channel handled above, a size of 1 can mean only kAllChannels here. It is
  // spelled out as 1..16, so that a reader of the JSON needs no special value.
  if (channels.size() == 1) {
    for (int ch = 1; ch <= module::kChannels; ++ch) list.push_back(ch);
  } else {
    for (int ch : channels) list.push_back(ch + 1);
  }
  j["channels"] = list;
}

// The station of a command that needs one module to answer; -1 to go on.
int needsOneStation(Context& c) {
  // Station 0 is the Modbus broadcast address, to which no module replies, so a read sent there
  // could only time out.
  if (c.bus.station != 0) return -1;
  return c.usage("--station 0 reaches every module and none may answer: give the module's station 1..247");
}

// The common options of a command that needs one module to answer; -1 to go on.
int checkOneStation(Context& c) {
  // The bus options come first because needsOneStation reads c.bus.station, which parseBus fills.
  if (int e = checkBus(c); e >= 0) return e;
  return needsOneStation(c);
}

// Either master is set and exitCode is -1, or master is null and exitCode says how to end. The
// pointer is borrowed: nothing here deletes it.
struct Opened {
  modbus::RtuMaster* master = nullptr;
  int exitCode = -1;
};

Opened openPort(Context& c) {
  auto m = c.open();
  // The failure is reported here through c.fail, so a caller returns the exit code without a
  // message of its own.
  if (!m.ok()) return {nullptr, c.fail(m.error())};
  return {*m, -1};
}

// The port opened and the module at --station on it; without a client, the
// exit code.
struct Session {
  // Held by value: the commands take a reference to the client inside their local Session, so that
  // Session must live as long as the reference is used.
  std::optional<module::ModuleClient> client;
  int exitCode = -1;
};

Session openClient(Context& c) {
  auto o = openPort(c);
  if (!o.master) return {std::nullopt, o.exitCode};
  // The client does not own the master, it works on the one that the Context has open.
  return {module::ModuleClient(*o.master, static_cast<uint8_t>(c.bus.station)), -1};
}

constexpr const char* kBroadcastNote = "sent to every station; a broadcast is not confirmed";

// A file written after the module was read could not be: its own exit code.
int failWrite(Context& c, const modbus::Error& e) {
  // c.fail is called for its report, and its exit code is dropped for kExitFile. A script can so
  // tell a lost file from a module that did not answer.
  c.fail(e);
  return kExitFile;
}

// Refuses, unless --force, a new address where another module answers;
// -1 to go on. `what` names the address ("station 5 at 9600 bit/s").
int refuseTaken(Context& c, module::ModuleClient& client, uint8_t station, const modbus::LineSettings& line,
                const std::string& what) {
  // --force skips the probe itself, not just the refusal, so no frame is sent to the new address.
  if (c.args.force) return -1;
  auto taken = client.answersAt(station, line);
  // A probe that fails stops the command too: not knowing whether the address is free does not
  // count as free.
  if (!taken.ok()) return c.fail(taken.error());
  if (!*taken) return -1;
  return c.usage("another module answers at " + what + ": two modules on one address would hide each other; "
                 "--force writes anyway");
}

// Gives texts such as "9600 bit/s 8N1". The data bits are a fixed 8, and a parity that is neither
// None nor Odd is written as E.
std::string lineText(const modbus::LineSettings& l) {
  const char p = l.parity == modbus::Parity::None ? 'N' : l.parity == modbus::Parity::Odd ? 'O' : 'E';
  return std::to_string(l.baud) + " bit/s 8" + p + std::to_string(l.stopBits);
}

// Reports a write that went through.
int reportSet(Context& c, const modbus::Result<void>& r, const std::string& what, const std::vector<int>* channels,
              const json& value, const std::string& note = {}) {
  // Takes the Result as it comes from the write, so a failed one ends here with the usual error
  // report. A null channels pointer marks a setting of the module as a whole.
  if (!r.ok()) return c.fail(r.error());
  // Nobody answers a broadcast: it may have reached no module at all.
  const bool broadcast = c.bus.station == 0;
  if (c.args.json) {
    // The value keeps its JSON type here, so a script gets 9600 or true and not a text.
    json j = {{"station", c.bus.station}, {"set", what}, {"value", value}, {"confirmed", !broadcast}};
    if (channels) putChannels(j, *channels);
    printJson(c, j);
  } else {
    std::string line = channels ? chListText(*channels) + ": " : std::string();
    // A string is taken out with get because dump would put quotes around it. Booleans become on
    // or off, and the rest, such as 9600, is printed as dump gives it.
    const std::string shown = value.is_string()    ? value.get<std::string>()
                              : value.is_boolean() ? (value.get<bool>() ? "on" : "off")
                                                   : value.dump();
    line += what + " " + shown;
    // On a broadcast the caller's note is replaced, because it states what the module does now and
    // no module has confirmed that.
    if (broadcast) line += " (" + std::string(kBroadcastNote) + ")";
    else if (!note.empty()) line += " (" + note + ")";
    c.env.out << line << '\n' << std::flush;
  }
  return kExitDone;
}

// A channel setting: the value checked, then the channels, then one frame
// for all, or one per channel of a list (stopping at the first that fails).
template <class Write>
int channelSet(Context& c, bool allowAll, const std::string& what, const std::optional<int64_t>& v,
               const std::string& valueError, const json& shown, Write write) {
  // The callers parse the value before this runs, but the bus options are still checked first, so
  // a wrong port option is reported ahead of a wrong value.
  if (int e = checkBus(c); e >= 0) return e;
  // An empty v is how a caller says that its value was not understood. valueError then names what
  // is taken.
  if (!v.has_value()) return c.usage(valueError);
  const int64_t value = v.value_or(0);
  int exitCode = kExitUsage;
  std::vector<int> channels;
  if (allowAll) {
    // For "all" the list holds just kAllChannels, so the loop below calls write once with that
    // marker.
    const auto list = parseChannels(c, true, exitCode);
    if (!list) return exitCode;
    channels = *list;
  } else {
    const auto ch = parseChannel(c, false, true, exitCode);
    if (!ch) return exitCode;
    channels = {*ch};
  }
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  // The channels are written in the order given. A failure leaves the ones before it written,
  // since nothing is put back here.
  for (size_t i = 0; i < channels.size(); ++i) {
    auto r = write(client, channels[i], value);
    if (!r.ok()) {
      modbus::Error e = r.error();
      // The count tells the user how far the list got. With --ch 1-4 and a failure at i = 2 the
      // text is "writing CH3 (2 of 4 written before): " and then the cause.
      if (channels.size() > 1)
        e.message = "writing " + chText(channels[i]) + " (" + std::to_string(i) + " of " +
                    std::to_string(channels.size()) + " written before): " + e.message;
      return c.fail(e);
    }
  }
  // Reaching this point means that every write returned success, so one report covers the whole
  // list.
  return reportSet(c, modbus::success(), what, &channels, shown);
}

// A bus setting of the module: written at the current settings; the module
// switches after its reply.
template <class Write>
int moduleSet(Context& c, const std::string& what, const json& shown, const std::string& note, Write write) {
  // Does not check the bus options: the caller must have run checkBus, and must have refused a bad
  // value, before it comes here.
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  // The note describes the module after the change, and reportSet shows it just for a confirmed
  // write in text output.
  return reportSet(c, write(client), what, nullptr, shown, note);
}

// Reads a configuration file and checks its values in `scope` against what
// the module takes, before anything is sent; -1 to go on.
int loadFile(Context& c, module::ConfigFileData& data, module::Scope scope) {
  // On success data holds the file's content. A caller may use data only after -1, because it is
  // already filled when the value check below refuses it.
  if (!c.args.file) return c.usage("FILE is needed");
  auto r = module::readConfigFile(*c.args.file);
  if (!r.ok()) return c.fail(r.error());
  data = std::move(r.value());
  // Only values within scope are checked, so a file is not refused for bus settings that the
  // command will not use.
  if (auto ok = module::checkModuleValues(data.config, scope); !ok)
    return c.usage(*c.args.file + ": " + ok.error().message + "; nothing was sent");
  return -1;
}

// The module's model and whole configuration, as a configuration file
// holds them, stamped with the time now.
modbus::Result<module::ConfigFileData> readFileData(Context& c, module::ModuleClient& client) {
  // Both reads must succeed: the first error is returned and no half-filled data comes out. The
  // time is the wall clock, taken after the reads.
  auto id = client.readIdentity();
  if (!id.ok()) return id.error();
  auto cfg = client.readConfig();
  if (!cfg.ok()) return cfg.error();
  module::ConfigFileData data;
  data.model = id->model;
  data.saved = module::isoTime(c.env.wallClock());
  data.config = *cfg;
  return data;
}

// A field's value as the configuration file types it: numbers for
// offsets, K, B and the bus settings, true/false for enabled, text for the
// type and parity (and for a code no name is known for: "code 3").
json fieldJson(const std::string& field, const std::string& text) {
  // Type and parity return as text before any parsing is tried, so they stay strings whatever they
  // look like.
  if (field == "type" || field == "parity") return text;
  // The last argument turns exceptions off. Text that is no JSON, such as "code 3", gives a
  // discarded value, which is neither number nor boolean and so falls through to plain text, while
  // "9600" becomes the number 9600.
  json v = json::parse(text, nullptr, false);
  if (v.is_number() || v.is_boolean()) return v;
  return text;
}

// "module" is what was read and "file" what is wanted. A channel below 0 marks a setting of the
// whole module, for which "ch" is left out.
json differenceJson(const module::Difference& d) {
  json j = {{"field", d.field}, {"module", fieldJson(d.field, d.have)}, {"file", fieldJson(d.field, d.want)}};
  if (d.channel >= 0) j["ch"] = d.channel + 1;
  return j;
}

// For channel index 2, field k, 100 in the module and 120 in the file, this gives "CH3 k: module
// 100, file 120". A bus setting has no CH part.
std::string differenceText(const module::Difference& d) {
  return (d.channel >= 0 ? "CH" + std::to_string(d.channel + 1) + " " : std::string()) + d.field + ": module " +
         d.have + ", file " + d.want;
}

// Everything but 1 takes the plural form, 0 included: "0 settings", "1 setting".
std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Needs no --port and opens none. It prints the ports that the settings and the device directory
// give.
int ports(Context& c) {
  if (int e = checkBus(c, false); e >= 0) return e;
  // A listing function in the environment takes the place of the built-in one when it is set.
  const auto list =
      c.env.listPorts ? c.env.listPorts(c.env.portSettings, c.env.devDir) : listPorts(c.env.portSettings, c.env.devDir);
  if (c.args.json) {
    json j = json::array();
    for (const auto& m : list)
      j.push_back({{"port", "COM" + std::to_string(m.port)}, {"device", m.device}, {"from_settings", m.fromSettings}});
    printJson(c, j);
    return kExitDone;
  }
  // Columns are separated by tabs, and a third one, "[Ports]", appears just for ports that come
  // from the settings.
  for (const auto& m : list)
    c.env.out << "COM" << m.port << '\t' << m.device << (m.fromSettings ? "\t[Ports]" : "") << '\n';
  c.env.out << std::flush;
  return kExitDone;
}

// Does its reads before it prints, so a failure halfway leaves standard output empty instead of
// holding part of an answer.
int info(Context& c) {
  if (int e = checkOneStation(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto id = client.readIdentity();
  if (!id.ok()) return c.fail(id.error());
  auto comm = client.readComm();
  if (!comm.ok()) return c.fail(comm.error());
  auto rid = client.readRandomId();
  if (!rid.ok()) return c.fail(rid.error());
  // Stays empty for a model without this sensor. The register is read only when the identity says
  // it is there.
  std::optional<module::Temperature> moduleTemp;
  if (id->hasModuleTemperature()) {
    auto t = client.readModuleTemperature();
    if (!t.ok()) return c.fail(t.error());
    moduleTemp = *t;
  }
  // Five words of four hex digits with four spaces between them take 24 characters and the end
  // mark, which fits in 40.
  char identity[40];
  std::snprintf(identity, sizeof identity, "%04X %04X %04X %04X %04X", id->raw[0], id->raw[1], id->raw[2], id->raw[3],
                id->raw[4]);
  const std::string firmware = module::firmwareText(id->firmware);
  if (c.args.json) {
    // Baud and stop bits start as text and are replaced by numbers below when their codes are
    // known, so an unknown code still shows as text.
    json j = {{"model", id->model},
              {"identity", identity},
              {"firmware", firmware},
              {"channels", id->channels},
              {"station", comm->station},
              {"baud", module::busSpeedText(comm->busSpeedCode)},
              {"stop_bits", module::stopBitsText(comm->stopBitsCode)},
              {"parity", module::parityText(comm->parityCode)},
              {"random_id", *rid}};
    // Numbers where the code is known, as read config --json has them.
    if (auto b = module::busSpeedOf(comm->busSpeedCode)) j["baud"] = *b;
    // A whole count is cast to int, because a double would be written as 1.0. The value 1.5 stays
    // a fraction.
    if (auto s = module::stopBitsOf(comm->stopBitsCode)) j["stop_bits"] = *s == 1.5 ? json(1.5) : json(static_cast<int>(*s));
    // The key is present on every model, with null where there is no sensor.
    j["module_temperature"] = moduleTemp ? temperatureJson(*moduleTemp) : json(nullptr);
    printJson(c, j);
    return kExitDone;
  }
  std::ostream& out = c.env.out;
  // The unit follows the module temperature just for a real value, since after the text of a fault
  // it would make no sense.
  out << "model: " << id->model << '\n'
      << "identity: " << identity << '\n'
      << "firmware: " << firmware << '\n'
      << "channels: " << id->channels << '\n'
      << "station: " << comm->station << '\n'
      << "baud: " << module::busSpeedText(comm->busSpeedCode) << '\n'
      << "stop bits: " << module::stopBitsText(comm->stopBitsCode) << '\n'
      << "parity: " << module::parityText(comm->parityCode) << '\n'
      << "random id: " << *rid << '\n'
      << "module temperature: "
      << (moduleTemp ? moduleTemp->text() + (moduleTemp->fault() ? "" : " °C") : std::string("none on this model"))
      << '\n'
      << std::flush;
  return kExitDone;
}

namespace {

// One channel as read temp shows it: its value in the unit of its type, or
// "off" for a disabled channel (whatever its register holds), "fault".
struct ChannelReading {
  int channel = 0;  // 0..15
  uint16_t typeCode = 0;
  bool enabled = true;
  module::Temperature value;

  // Enabled is tested before fault: a disabled channel reads "off" even when its register holds
  // the fault value.
  std::string text() const {
    if (!enabled) return "off";
    if (value.fault()) return "fault";
    // A type for which no unit is known gives the bare number, without a trailing space.
    const std::string_view unit = module::unitOf(typeCode);
    return value.text() + (unit.empty() ? "" : " " + std::string(unit));
  }
  json toJson() const {
    // The value is null for a disabled channel and for a fault alike. A reader tells them apart by
    // "enabled" and "fault", and "fault" is false while the channel is off. Otherwise the tenths
    // are divided, so 253 gives 25.3.
    const bool shown = enabled && !value.fault();
    return {{"ch", channel + 1},
            {"type", module::typeText(typeCode)},
            {"unit", std::string(module::unitOf(typeCode))},
            {"enabled", enabled},
            {"fault", enabled && value.fault()},
            {"value", shown ? json(static_cast<double>(value.tenths) / 10.0) : json(nullptr)}};
  }
};

// The sensor types and enables with the values: one register each for one
// channel, else three frames of 16.
modbus::Result<std::vector<ChannelReading>> readChannels(module::ModuleClient& client, const std::vector<int>& wanted) {
  std::vector<ChannelReading> out;
  // The marker for all is a one-element list too, so it is excluded here and goes on to the block
  // reads.
  if (wanted.size() == 1 && wanted.front() != module::kAllChannels) {
    const int ch = wanted.front();
    auto type = client.readSensorType(ch);
    if (!type) return type.error();
    auto on = client.readEnabled(ch);
    if (!on) return on.error();
    auto t = client.readTemperature(ch);
    if (!t) return t.error();
    out.push_back({ch, *type, *on, *t});
    return out;
  }
  // Even a list of two channels reads all 16 of each kind: three frames in total, where single
  // reads would need three for each channel.
  auto types = client.readSensorTypes();
  if (!types) return types.error();
  auto on = client.readEnables();
  if (!on) return on.error();
  auto t = client.readTemperatures();
  if (!t) return t.error();
  std::vector<int> channels = wanted;
  // A single real channel has returned above, so one element here is the marker, and it is
  // replaced by the indexes 0..15.
  if (channels.size() == 1) {  // all
    channels.clear();
    for (int ch = 0; ch < module::kChannels; ++ch) channels.push_back(ch);
  }
  // Goes by the wanted list and not by index, so the rows come out in the order in which the user
  // named the channels.
  for (int ch : channels) {
    const auto i = static_cast<size_t>(ch);
    out.push_back({ch, (*types)[i], (*on)[i], (*t)[i]});
  }
  return out;
}

}  // namespace

int readTemp(Context& c) {
  // Comes before the bus check, because a reading of several stations does its own work elsewhere
  // and --station has no part in this branch.
  if (c.args.stations) return readTempStations(c);
  if (int e = checkBus(c); e >= 0) return e;
  int exitCode = kExitUsage;
  // No --ch means all channels, in the same form that parseChannels gives for "all".
  std::vector<int> wanted = {module::kAllChannels};
  if (c.args.ch) {
    const auto list = parseChannels(c, false, exitCode);
    if (!list) return exitCode;
    wanted = *list;
  }
  // Runs after --ch is parsed, so a wrong channel is reported first. The port is still closed at
  // this point.
  if (int e = needsOneStation(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  auto readings = readChannels(*session.client, wanted);
  if (!readings.ok()) return c.fail(readings.error());
  // One named channel has a shorter output than a list. The marker for all has size 1 as well,
  // hence the second test.
  const bool one = wanted.size() == 1 && wanted.front() != module::kAllChannels;
  if (c.args.json) {
    // "temperature(s)": the values alone, as earlier versions gave them, for
    // the scripts that read them.
    if (one) {
      json j = readings->front().toJson();
      j["station"] = c.bus.station;
      // Must come after toJson, from whose "value" it is copied. Both are null for a channel that
      // is off or at fault.
      j["temperature"] = j["value"];
      printJson(c, j);
    } else {
      json list = json::array(), values = json::array();
      for (const ChannelReading& r : *readings) {
        list.push_back(r.toJson());
        // Copies the value from the entry just added, nulls included, so position n in
        // "temperatures" belongs to position n in "channels".
        values.push_back(list.back()["value"]);
      }
      printJson(c, {{"station", c.bus.station}, {"channels", list}, {"temperatures", values}});
    }
    return kExitDone;
  }
  if (one) {
    c.env.out << readings->front().text() << '\n' << std::flush;
    return kExitDone;
  }
  for (const ChannelReading& r : *readings) c.env.out << "CH" << r.channel + 1 << '\t' << r.text() << '\n';
  c.env.out << std::flush;
  return kExitDone;
}

// Uses the same readFileData as backup, so the JSON output is what a configuration file of this
// module holds.
int readConfig(Context& c) {
  if (int e = checkOneStation(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto data = readFileData(c, client);
  if (!data.ok()) return c.fail(data.error());
  if (c.args.json) {
    auto text = module::formatConfig(*data);
    // Formatting can fail as well as reading. Nothing has been printed at this point, so the error
    // stands alone.
    if (!text.ok()) return c.fail(text.error());
    c.env.out << *text << std::flush;
    return kExitDone;
  }
  std::ostream& out = c.env.out;
  const module::ModuleConfig& cfg = data->config;
  const auto& m = cfg.comm;
  out << "model: " << data->model.value_or("") << '\n'
      << "station: " << m.station << '\n'
      << "baud: " << module::busSpeedText(m.busSpeedCode) << '\n'
      << "stop bits: " << module::stopBitsText(m.stopBitsCode) << '\n'
      << "parity: " << module::parityText(m.parityCode) << '\n'
      << "ch\ttype\tenabled\toffset\tk\tb\n";
  // The rows follow the header printed above: number from 1, type, on or off, offset in degrees, K
  // and B, separated by tabs.
  for (int i = 0; i < module::kChannels; ++i) {
    const auto& ch = cfg.channels[i];
    out << i + 1 << '\t' << module::typeText(ch.typeCode) << '\t' << (ch.enabled ? "on" : "off") << '\t'
        << module::tenthsText(ch.offsetTenths) << '\t' << ch.k << '\t' << ch.b << '\n';
  }
  out << std::flush;
  return kExitDone;
}

// An unknown name leaves v empty, and channelSet then refuses it with the list of known names. For
// a known one the report shows the name that belongs to the code, not the text as typed.
int setType(Context& c) {
  const std::string name = c.args.value.value_or("");
  const auto code = module::sensorCodeOf(name);
  std::optional<int64_t> v;
  if (code) v = static_cast<int64_t>(*code);
  return channelSet(
      c, true, "type", v, "sensor type \"" + name + "\": " + module::sensorNamesList(),
      code ? json(std::string(*module::sensorNameOf(*code))) : json(name),
      [](module::ModuleClient& m, int ch, int64_t x) { return m.setSensorType(ch, static_cast<uint16_t>(x)); });
}

// Upper and lower case are alike. Anything but on and off leaves v empty, which channelSet turns
// into a usage error that quotes the text as typed.
int setEnable(Context& c) {
  const std::string w = lower(c.args.value.value_or(""));
  std::optional<int64_t> v;
  if (w == "on") v = 1;
  else if (w == "off") v = 0;
  return channelSet(c, true, "enabled", v, "enable \"" + c.args.value.value_or("") + "\": on or off",
                    json(w == "on"),  // as the file's "enabled"
                    [](module::ModuleClient& m, int ch, int64_t x) { return m.setEnabled(ch, x != 0); });
}

int setOffset(Context& c) {
  // The scale of 10 turns degrees into the tenths that the module keeps: 2.5 becomes 25. The two
  // limits are in tenths too.
  const auto v = parseRounded(c.args.value.value_or(""), 10.0, module::kModuleOffsetMin, module::kModuleOffsetMax);
  // allowAll is false, so --ch has to name a single channel, and "all" or a list is refused.
  return channelSet(
      c, false, "offset", v,
      "offset \"" + c.args.value.value_or("") + "\": the module takes -12.8..12.7 (degrees, one decimal)",
      // A number, as in the file and diff: tenths exact in one decimal.
      v ? json::parse(module::tenthsText(static_cast<int>(*v))) : json(nullptr),
      [](module::ModuleClient& m, int ch, int64_t x) { return m.setOffsetTenths(ch, static_cast<int>(x)); });
}

int setK(Context& c) {
  // The scale of 1 keeps the number as it is, rounded to a whole one, within the limits of a
  // module word.
  const auto v = parseRounded(c.args.value.value_or(""), 1.0, module::kModuleWordMin, module::kModuleWordMax);
  // The arguments are built before channelSet looks at v, so an empty v must not be dereferenced
  // here. The 0 used in that case is not shown, as channelSet returns first.
  return channelSet(c, true, "k", v, "K \"" + c.args.value.value_or("") + "\": the module takes 0..65535",
                    json(v ? *v : 0),
                    [](module::ModuleClient& m, int ch, int64_t x) { return m.setK(ch, static_cast<int>(x)); });
}

// Works as setK does, for the other factor of the channel, with the same limits and the same guard
// for an empty value.
int setB(Context& c) {
  const auto v = parseRounded(c.args.value.value_or(""), 1.0, module::kModuleWordMin, module::kModuleWordMax);
  return channelSet(c, true, "b", v, "B \"" + c.args.value.value_or("") + "\": the module takes 0..65535",
                    json(v ? *v : 0),
                    [](module::ModuleClient& m, int ch, int64_t x) { return m.setB(ch, static_cast<int>(x)); });
}

int setStation(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  const auto v = parseRounded(c.args.value.value_or(""), 1.0, module::kStationMin, module::kStationMax);
  if (!v) return c.usage("station \"" + c.args.value.value_or("") + "\": 1..247");
  // A broadcast would give one address to several modules at once, after which they would answer
  // over each other.
  if (c.bus.station == 0)
    return c.usage("--station 0 reaches every module: each would take station " + std::to_string(*v) +
                   "; give the module's station 1..247");
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  // The probe is left out when the new address is the present one, because the module itself would
  // answer and look like a second one.
  if (*v != c.bus.station)
    if (int e = refuseTaken(c, client, static_cast<uint8_t>(*v), c.bus.line,
                            "station " + std::to_string(*v) + " at " + lineText(c.bus.line));
        e >= 0)
      return e;
  // In the JSON report "station" is the address the write was sent to and "value" the new one.
  // Later commands have to use the new one.
  return reportSet(c, client.setModuleStation(static_cast<int>(*v), false), "station", nullptr, json(*v),
                   "the module answers at station " + std::to_string(*v) + " now");
}

int setBaud(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  // The upper limit keeps the number within an int for the casts that follow.
  const auto v = parseInteger(c.args.value.value_or(""), 1, 10'000'000);
  const auto code = v ? module::busCodeOf(static_cast<int>(*v)) : std::nullopt;
  // 43000 is refused by name, whatever busCodeOf says about it, and it is missing from the list in
  // the message.
  if (!v || !code || *v == 43000)
    return c.usage("bus speed \"" + c.args.value.value_or("") +
                   "\": 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600 or 115200");
  std::string note = "the module answers at " + std::to_string(*v) + " bit/s now";
  // The speed is still written, since the write goes out at the present settings. The note warns
  // that this port will not reach the module afterwards.
  if (modbus::speedCodeOf(static_cast<int>(*v)) < 0) note += "; this port cannot run that speed";
  return moduleSet(c, "baud", json(*v), note,
                   [&](module::ModuleClient& m) { return m.setBusSpeed(static_cast<int>(*v), false); });
}

int setStopBits(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  // Only the whole counts 1 and 2 are taken, although info can show a module set to 1.5.
  const auto v = parseInteger(c.args.value.value_or(""), 1, 2);
  if (!v) return c.usage("stop bits \"" + c.args.value.value_or("") + "\": 1 or 2");
  const auto code = module::stopCodeOf(static_cast<double>(*v));
  return moduleSet(c, "stop bits", json(*v), "the module uses " + std::to_string(*v) + " stop bits now",
                   [&](module::ModuleClient& m) { return m.setStopBits(*code, false); });
}

int setParity(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  // The lowered text is used for the lookup and for the report, so "Even" is accepted and reported
  // as "even".
  const std::string p = lower(c.args.value.value_or(""));
  const auto code = module::parityCodeOf(p);
  if (!code) return c.usage("parity \"" + c.args.value.value_or("") + "\": none, odd or even");
  return moduleSet(c, "parity", json(p), "the module uses parity " + p + " now",
                   [&](module::ModuleClient& m) { return m.setParity(*code, false); });
}

namespace {

// A restart or a reset that went out but whose echo did not come back: the
// module may well have taken it (it restarts without replying), so this is
// said as it is, not as no answer.
bool echoLost(const modbus::Result<void>& r) {
  // A garbled echo is treated like a missing one, since the request went out in both cases. Other
  // errors, such as a port that failed, stay errors.
  return r.status() == Status::NoAnswer || r.status() == Status::BadCrc;
}

// Takes the object by value and adds "confirmed" to the caller's fields. The exit code is success,
// so a script that must be certain has to look at "confirmed" or ask the module again.
int sentUnconfirmed(Context& c, json j) {
  if (c.args.json) {
    j["confirmed"] = false;
    printJson(c, j);
  } else {
    c.env.out << "station " << c.bus.station << ": sent, the module restarts without confirming\n" << std::flush;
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
  // Must be tested before r.ok(), which is false for a lost echo and would report a restart that
  // probably happened as a failure.
  if (echoLost(r)) return sentUnconfirmed(c, {{"station", c.bus.station}, {"restart", true}});
  if (!r.ok()) return c.fail(r.error());
  // Station 0 is allowed here, unlike for reads, because no answer is needed. The report then says
  // that nothing is confirmed.
  const bool broadcast = c.bus.station == 0;
  if (c.args.json) printJson(c, {{"station", c.bus.station}, {"restart", true}, {"confirmed", !broadcast}});
  else if (broadcast) c.env.out << "restart " << kBroadcastNote << '\n' << std::flush;
  else c.env.out << "station " << c.bus.station << ": restarting\n" << std::flush;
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
  // The probe is left out just when the module is already at station 1 on the factory line, where
  // it would find itself. A broadcast is probed, since 0 is not 1.
  if (!(c.bus.station == 1 && c.bus.line == factory))
    if (int e = refuseTaken(c, client, 1, factory, "station 1 at 9600 bit/s 8N1"); e >= 0) return e;
  auto r = client.resetComm();
  if (echoLost(r)) return sentUnconfirmed(c, {{"station", c.bus.station}, {"reset_comm", true}});
  if (!r.ok()) return c.fail(r.error());
  const bool broadcast = c.bus.station == 0;
  if (c.args.json)
    printJson(c, {{"reset_comm", true}, {"station", 1}, {"baud", 9600}, {"stop_bits", 1}, {"parity", "none"},
                  {"confirmed", !broadcast}});
  else
    c.env.out << "communication parameters reset: station 1, 9600 bit/s, 8N1"
              << (broadcast ? std::string(" (") + kBroadcastNote + ")" : std::string()) << '\n'
              << std::flush;
  return kExitDone;
}

int backup(Context& c) {
  // Several stations are handled elsewhere. The rest of this function is for one module and one
  // FILE.
  if (c.args.stations) return backupStations(c);
  if (int e = checkOneStation(c); e >= 0) return e;
  if (!c.args.file) return c.usage("FILE is needed");
  const std::string& file = *c.args.file;
  std::error_code ec;
  // Looked at before the port is opened, so an existing file costs no traffic. With an error code
  // passed, exists does not throw: a path that cannot be examined counts as absent here, and the
  // write below meets the problem.
  if (!c.args.force && std::filesystem::exists(file, ec)) return c.usage(file + ": exists; --force overwrites it");
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto data = readFileData(c, client);
  if (!data.ok()) return c.fail(data.error());
  auto w = module::writeConfigFile(file, *data, c.args.force);
  // The module has been read at this point, so a failure here is one of the file and takes the
  // exit code for files.
  if (!w.ok()) return failWrite(c, w.error());
  const std::string model = data->model.value_or("");
  if (c.args.json) printJson(c, {{"station", c.bus.station}, {"model", model}, {"file", file}});
  else c.env.out << "station " << c.bus.station << " (" << model << ") saved to " << file << '\n' << std::flush;
  return kExitDone;
}

namespace {

// One station's write outcome as JSON: the settings by what became of them.
void outcomeJson(const module::WriteOutcome& w, json& r) {
  // Pairs each state with its JSON key, so the loop below treats the three groups alike.
  const struct {
    module::SettingState state;
    const char* key;
  } groups[] = {{module::SettingState::Written, "written"},
                {module::SettingState::PutBack, "put_back"},
                {module::SettingState::NotPutBack, "not_put_back"}};
  for (const auto& g : groups) {
    json list = json::array();
    for (const auto& d : w.in(g.state)) list.push_back(differenceJson(d));
    // "written" is present even when it is empty. The other two appear just when a write went
    // wrong and there is something to list.
    if (g.state == module::SettingState::Written || !list.empty()) r[g.key] = list;
  }
  r["frames"] = w.frames;
  r["registers"] = w.registers;
}

}  // namespace

// Writes one file to one or more stations in turn. A station that fails is noted and the next one
// is tried, except after a port error, and the exit code is that of the first failure.
int restore(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  std::vector<int> stations;
  // --stations takes the place of --station. Both end up in one list, so the loop below has a
  // single form.
  if (c.args.stations) {
    std::string error;
    auto list = parseNumberList(*c.args.stations, module::kStationMin, module::kStationMax, error);
    if (!list) return c.usage("--stations " + error);
    stations = *list;
  } else {
    if (int e = needsOneStation(c); e >= 0) return e;
    stations = {c.bus.station};
  }
  // One address written to several modules would leave them all answering
  // at it.
  if (c.args.withComm && stations.size() > 1)
    return c.usage("--with-comm writes the file's station address: give one station, not " +
                   std::to_string(stations.size()));
  // Without --with-comm the channel settings alone are checked, compared and written, and the
  // module keeps its address and line settings.
  const module::Scope scope = c.args.withComm ? module::Scope::ChannelsAndComm : module::Scope::Channels;
  module::ConfigFileData data;
  // Loaded and checked before the port is opened: a bad file stops the command with no station
  // touched.
  if (int e = loadFile(c, data, scope); e >= 0) return e;

  auto o = openPort(c);
  if (!o.master) return o.exitCode;
  // Station 1 is just a starting value, replaced by setStation at the start of each pass before a
  // frame is sent.
  module::ModuleClient client(*o.master, 1);
  int firstFailure = kExitDone;
  // done and failed count stations that were finished, differing the finished ones of a dry run
  // that are not as the file. What is in neither done nor failed was not reached.
  size_t done = 0, failed = 0, differing = 0;
  json results = json::array();
  for (size_t i = 0; i < stations.size(); ++i) {
    // Ctrl-C stops between stations: none is left half written.
    if (c.env.interrupted && c.env.interrupted->load()) break;
    const int st = stations[i];
    client.setStation(static_cast<uint8_t>(st));
    c.progress("restore: station " + std::to_string(st) + " (" + std::to_string(i + 1) + " of " +
               std::to_string(stations.size()) + ")");
    json r = {{"station", st}};
    std::string line;
    std::vector<std::string> details;
    // Keeps the status Ok unless one of the branches below stores a failure, which the common part
    // after them then reports.
    modbus::Error error;
    // A dry run calls diff in place of writeConfig, so it reads the module and changes nothing.
    if (c.args.dryRun) {
      auto d = client.diff(data.config, scope);
      if (d.ok()) {
        ++done;
        if (!d->empty()) ++differing;
        json list = json::array();
        for (const auto& x : *d) {
          list.push_back(differenceJson(x));
          if (!c.args.json) {
            // Ends the progress line before text goes to standard output, so the two do not run
            // together on a terminal.
            c.endProgress();
            c.env.out << "station " << st << ": " << differenceText(x) << '\n';
          }
        }
        r["ok"] = true;
        r["differences"] = list;
        line = d->empty() ? "as the file, nothing to write"
                          : plural(d->size(), "difference", "differences") + ", nothing written (dry run)";
      } else {
        error = d.error();
      }
    } else {
      // The file's address and line, when they are not the module's own,
      // must be free: another module there would be hidden.
      const auto& fc = data.config.comm;
      // Starts from the line in use, so a speed or parity code that is not known leaves the
      // present setting in the comparison.
      modbus::LineSettings fileLine = c.bus.line;
      fileLine.baud = module::busSpeedOf(fc.busSpeedCode).value_or(fileLine.baud);
      fileLine.parity = module::parityOf(fc.parityCode).value_or(fileLine.parity);
      // Two stop bits for code 2 and one for any other code, as the port settings hold a whole
      // number.
      fileLine.stopBits = fc.stopBitsCode == 2 ? 2 : 1;
      if (c.args.withComm && (fc.station != st || fileLine != c.bus.line)) {
        const std::string what = "station " + std::to_string(fc.station) + " at " + lineText(fileLine);
        // Returns out of the loop without a summary. That loses no other station's result, because
        // --with-comm was accepted for a single station only.
        if (int e = refuseTaken(c, client, static_cast<uint8_t>(fc.station), fileLine, what); e >= 0) return e;
      }
      const module::WriteOutcome w = client.writeConfig(data.config, scope);
      outcomeJson(w, r);
      if (w.ok()) {
        ++done;
        r["ok"] = true;
        // The settings in the outcome are those that differed, so 0 means that the module was
        // already as the file says.
        const size_t n = w.settings.size();
        line = n == 0 ? "as the file, nothing written"
                      : plural(n, "setting", "settings") + " written in " +
                            plural(static_cast<size_t>(w.frames), "frame", "frames") + " (" +
                            plural(static_cast<size_t>(w.registers), "register", "registers") + "), read back equal";
      } else {
        error = w.error;
        // The single settings are listed just when some were put back or could not be, because
        // then the user has to know which values the module holds now.
        if (w.count(module::SettingState::PutBack) + w.count(module::SettingState::NotPutBack) > 0)
          details = module::settingLines(w);
        if (!w.settings.empty()) r["summary"] = module::summary(w);
      }
    }
    // Failures of a dry run and of a real write meet here, so counting, report and exit code are
    // the same for both.
    if (error.status != Status::Ok) {
      ++failed;
      error.message = c.portLabeled(error.message);
      r["ok"] = false;
      r["error"] = modbus::describe(error);
      line = "failed: " + modbus::describe(error);
      if (r.contains("summary")) line += "; " + r["summary"].get<std::string>();
      // Later failures do not replace the code of the first one.
      if (firstFailure == kExitDone) firstFailure = exitCodeOf(error.status);
      c.endProgress();
      // Goes to the error stream with --json too, and the same text stands in the JSON result of
      // the station.
      c.env.err << "qv64k-cli: station " << st << ": " << modbus::describe(error) << '\n' << std::flush;
    }
    results.push_back(r);
    if (!c.args.json) {
      c.endProgress();
      for (const auto& d : details) c.env.out << "station " << st << ": " << d << '\n';
      c.env.out << "station " << st << ": " << line << '\n' << std::flush;
    }
    // A port that failed fails every station after it.
    if (error.status == Status::PortError) break;
  }
  c.endProgress();
  // Stations skipped by Ctrl-C or after a port error: of 5 stations with 2 done and 1 failed, 2
  // were not reached.
  const size_t notReached = stations.size() - done - failed;
  // Ctrl-C during the last station leaves nothing out, so the run does not count as interrupted
  // then.
  const bool interrupted = c.env.interrupted && c.env.interrupted->load() && notReached > 0;
  if (c.args.json) {
    printJson(c, {{"file", *c.args.file},
                  {"dry_run", c.args.dryRun},
                  {"stations", results},
                  {"done", done},
                  {"failed", failed},
                  {"not_reached", notReached}});
  } else {
    std::string s = c.args.dryRun ? "dry run: " + std::to_string(done) + " of " + std::to_string(stations.size()) +
                                        " stations read, " + std::to_string(differing) + " differ, nothing written"
                                  : "restore: " + std::to_string(done) + " of " + std::to_string(stations.size()) +
                                        " stations done";
    if (failed) s += ", " + std::to_string(failed) + " failed";
    if (notReached) s += ", " + std::to_string(notReached) + " not reached" + (interrupted ? " (interrupted)" : "");
    c.env.out << s << '\n' << std::flush;
  }
  // A failure outranks the interruption: its exit code is returned even when Ctrl-C ended the run.
  if (interrupted && firstFailure == kExitDone) return kExitInterrupted;
  // A dry run that finds differences says so as diff does.
  if (firstFailure == kExitDone && c.args.dryRun && differing > 0) return kExitDiffers;
  return firstFailure;
}

int diff(Context& c) {
  if (int e = checkOneStation(c); e >= 0) return e;
  // --channels: what restore without --with-comm compares, so a clone at
  // another address is equal.
  const module::Scope scope = c.args.channelsOnly ? module::Scope::Channels : module::Scope::ChannelsAndComm;
  module::ConfigFileData data;
  // Only the values in the chosen scope are checked, so with --channels a bad bus setting in the
  // file does not stop the comparison.
  if (int e = loadFile(c, data, scope); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto d = client.diff(data.config, scope);
  if (!d.ok()) return c.fail(d.error());
  if (c.args.json) {
    json list = json::array();
    for (const auto& x : *d) list.push_back(differenceJson(x));
    printJson(c, {{"station", c.bus.station}, {"file", *c.args.file}, {"differences", list}});
  } else {
    for (const auto& x : *d) c.env.out << differenceText(x) << '\n';
    if (d->empty()) c.env.out << "no differences\n";
    c.env.out << std::flush;
  }
  // Differences have an exit code of their own, apart from success and from errors, so a script
  // can compare without reading the output.
  return d->empty() ? kExitDone : kExitDiffers;
}

namespace {

// Progress of a scan on stderr. On a terminal one line drawn over; else (a
// log file, a CI job) a line as each speed starts and every 10 s, so that a
// long scan is seen to go on.
class ScanProgress {
 public:
  // Keeps a reference, so the Context must outlive this object.
  explicit ScanProgress(Context& c) : c_(c) {}
  void speed(int baud, int from, int to) {
    // On a terminal the line drawn by station() already shows the speed.
    if (c_.env.errIsTerminal) return;
    c_.env.err << "scan: " << baud << " bit/s, stations " << from << ".." << to << '\n' << std::flush;
    // Restarts the interval, so the first line from station() comes 10 s after the speed began.
    // This is why speed() has to be called before station().
    lastUs_ = c_.env.clock.nowUs();
  }
  void station(int baud, int st, int from, int to, size_t found) {
    const std::string line = "scan " + std::to_string(baud) + " bit/s: station " + std::to_string(st) + " of " +
                             std::to_string(from) + ".." + std::to_string(to) + ", " + std::to_string(found) +
                             " found";
    // Redrawn for each station on a terminal, without regard to the interval used for log files.
    if (c_.env.errIsTerminal) return c_.progress(line);
    const int64_t now = c_.env.clock.nowUs();
    // Stations that come within 10 s of the last line print nothing. The next one after that
    // prints and starts a new interval.
    if (now - lastUs_ < kEveryUs) return;
    lastUs_ = now;
    c_.env.err << line << '\n' << std::flush;
  }

 private:
  static constexpr int64_t kEveryUs = 10'000'000;
  Context& c_;
  int64_t lastUs_ = 0;
};

}  // namespace

int scan(Context& c) {
  // Passes scan itself on, to be run for the single lines. Those calls must carry no more than one
  // port, or they would end up in this branch again.
  if (c.args.ports.size() > 1) return lines::onEveryLine(c, scan, lines::Merge::Table, true);
  if (int e = checkBus(c); e >= 0) return e;
  // Without limits from the user the range is 1..247. Station 0 is left out, as a broadcast gets
  // no answer.
  int from = 1, to = module::kStationMax;
  if (int e = c.stationRange(from, to); e >= 0) return e;
  std::vector<int> bauds;
  if (!c.args.bauds) {
    // Without --bauds just the speed of the bus options is scanned.
    bauds = {c.bus.line.baud};
  } else if (lower(*c.args.bauds) == "all") {
    // Walks the module's speed codes and keeps those that the port can run too, since a scan at
    // another speed is not possible.
    for (uint16_t code = 0; code < module::kBusSpeedCodes; ++code)
      if (auto b = module::busSpeedOf(code); b && modbus::speedCodeOf(*b) >= 0) bauds.push_back(*b);
  } else {
    std::string error;
    auto list = parseNumberList(*c.args.bauds, 1, 10'000'000, error);
    if (!list) return c.usage("--bauds " + error);
    // One unsuitable speed refuses the whole list, before the port is opened.
    for (int b : *list)
      if (!module::busCodeOf(b) || modbus::speedCodeOf(b) < 0)
        return c.usage("--bauds: " + std::to_string(b) +
                       " is no speed of both module and port (1200 2400 4800 9600 19200 38400 57600 115200, or all)");
    bauds = *list;
  }

  // The port is opened at the first speed of the list, and the loop below then sets the line anew
  // for each speed.
  c.bus.line.baud = bauds.front();
  auto o = openPort(c);
  if (!o.master) return o.exitCode;
  modbus::RtuMaster& master = *o.master;
  json found = json::array();
  // Becomes success with the first station found, so an empty scan ends with the code for no
  // answer.
  int exitCode = kExitNoAnswer;
  size_t count = 0;
  ScanProgress progress(c);
  for (int baud : bauds) {
    progress.speed(baud, from, to);
    modbus::LineSettings line = c.bus.line;
    line.baud = baud;
    if (auto r = master.setLine(line); !r.ok()) return c.fail(r.error());
    // Every absent station costs the first-byte time-out: without --timeout
    // the master learns it from the stations that answer. Silence is not
    // tried again, a garbled answer is (something is there).
    modbus::MasterOptions options = c.bus.options;
    options.learnTimeOut = !c.bus.timeoutGiven;
    options.retryNoAnswer = false;
    master.setOptions(options);
    for (int st = from; st <= to; ++st) {
      // Leaves the loop over stations alone. While the flag stays set, later speeds end at their
      // first station, and what was found so far is still reported.
      if (c.env.interrupted && c.env.interrupted->load()) break;
      progress.station(baud, st, from, to, count);
      // The identity registers serve as the probe, so one request shows that a station is there
      // and which model it is.
      auto r = master.readRegisters(static_cast<uint8_t>(st), module::kIdentityFirst, module::kIdentityCount);
      std::string model;
      if (r.ok()) {
        model =
            module::decodeIdentity(std::span<const uint16_t, module::kIdentityCount>(r->data(), module::kIdentityCount))
                .model;
      } else if (r.status() == Status::Exception) {
        // An exception reply is an answer too: it counts as a found station, with the exception
        // code where the model would be.
        model = "? (exception " + std::to_string(r.error().exceptionCode) + ")";
      } else {
        if (r.status() == Status::PortError) return c.fail(r.error());
        // Silence is the normal case and is passed over. Anything else, such as a bad checksum, is
        // reported as a sign that something is on the line, but it is not counted as found.
        if (r.status() != Status::NoAnswer) {
          c.endProgress();
          c.env.err << "qv64k-cli: " << baud << " bit/s, station " << st << ": " << modbus::describe(r.error()) << '\n'
                    << std::flush;
        }
        continue;
      }
      ++count;
      exitCode = kExitDone;
      found.push_back({{"baud", baud}, {"station", st}, {"model", model}});
      // Text rows are printed as stations are found, so a long scan shows results early. JSON is
      // one array and has to wait for the end.
      if (!c.args.json) {
        c.endProgress();
        c.env.out << baud << '\t' << st << '\t' << model << '\n' << std::flush;
      }
    }
    if (c.args.verbose) {
      c.endProgress();
      // Microseconds are rounded up to whole milliseconds: 1500 gives (1500 + 999) / 1000 = 2, so
      // the shown time is not below the real one.
      c.env.err << "scan: " << baud << " bit/s, first-byte time-out " << (master.firstByteTimeoutUs() + 999) / 1000
                << " ms" << (c.bus.timeoutGiven ? "" : " (learned)") << '\n'
                << std::flush;
    }
  }
  c.endProgress();
  if (c.args.json) printJson(c, found);
  // Goes to the error stream, so with --json standard output still holds a valid, empty array.
  if (count == 0) c.env.err << "qv64k-cli: no answer: no station " << from << ".." << to << " answered\n" << std::flush;
  return exitCode;
}

int find(Context& c) {
  // The thorough search takes over the whole command. Below it --from and --to are refused, as the
  // quick search has no station range to apply them to.
  if (c.args.thorough) return rescue::findThorough(c);
  if (c.args.from || c.args.to) return c.usage("--from and --to go with find --thorough");
  if (int e = checkBus(c, false); e >= 0) return e;
  auto l = c.layer();
  if (!l.ok()) return c.fail(l.error());
  PortFinder finder(**l, c.env.clock);
  if (c.args.verbose) finder.setFrameCallback(c.frameTrace());
  // Without --timeout the finder keeps its own waiting time.
  if (c.bus.timeoutGiven) finder.setTimeoutMs(c.bus.options.timeoutMs);
  PortFinder::Events events;
  // The callbacks hold references to local variables and the Context, which is fine because find()
  // runs to its end before this function returns.
  events.started = [&](const PortFinder::Attempt& a) {
    c.progress("find: COM" + std::to_string(a.port) + " at " + std::to_string(a.baud) + " bit/s");
  };
  events.ended = [&](const PortFinder::Attempt& a, PortFinder::Outcome o, const std::string&) {
    if (!c.args.verbose) return;
    c.endProgress();
    c.env.err << "find: " << (c.bus.isPath ? c.bus.portText : "COM" + std::to_string(a.port)) << " at " << a.baud
              << " bit/s: " << outcomeText(o) << '\n'
              << std::flush;
  };
  // An empty list means that no port was named, and the search then covers COM1..COM16, as the
  // message below says.
  std::vector<int> ports;
  if (c.args.port) ports = {c.bus.portNumber};
  const auto found = finder.find(ports, events, c.env.interrupted);
  c.endProgress();
  if (!found) {
    // A module at another station than 0 and 1 is found by a scan.
    const std::string port = c.args.port ? c.bus.portText : "COMn";
    return c.fail(modbus::makeError(
        Status::NoAnswer, std::string("no module answered at station 0 or 1 on ") +
                              (c.args.port ? c.bus.portText : "COM1..COM16") +
                              " at 300..115200 bit/s; for other stations: qv64k-cli --port " + port + " scan --bauds all"));
  }
  // A port given as a path keeps that path as its name and device. A numbered one is named by the
  // port that answered, and its device is looked up.
  const std::string portName = c.bus.isPath ? c.bus.portText : "COM" + std::to_string(found->port);
  const std::string device = c.bus.isPath ? c.bus.portText : deviceOf(c.env.portSettings, c.env.devDir, found->port);
  const int station = found->station;
  std::string model;
  // A full identity reply has 15 bytes: station, function code and byte count, five registers of 2
  // bytes, and 2 bytes of checksum. The length is tested first, so answer[1] exists when it is
  // read. Other answers leave the model empty, shown as null or "unknown".
  if (found->answer.size() == 15 && found->answer[1] == modbus::kReadHolding) {
    const auto regs = modbus::registersOf(found->answer);
    if (regs.size() == module::kIdentityCount)
      model =
          module::decodeIdentity(std::span<const uint16_t, module::kIdentityCount>(regs.data(), module::kIdentityCount))
              .model;
  }
  if (c.args.json) {
    printJson(c, {{"port", portName},
                  {"device", device},
                  {"baud", found->baud},
                  {"station", station},
                  {"model", model.empty() ? json(nullptr) : json(model)}});
  } else {
    c.env.out << "port: " << portName << '\n'
              << "device: " << device << '\n'
              << "baud: " << found->baud << '\n'
              << "station: " << station << '\n'
              << "model: " << (model.empty() ? std::string("unknown") : model) << '\n'
              << std::flush;
  }
  return kExitDone;
}

namespace {

// The end of a log on stderr: "log: 6 rows, 4 failed readings (no answer 3,
// bad crc 1)" and the link statistics.
void printLogSummary(Context& c, int64_t rows, int64_t failed, const std::map<std::string, int64_t>& failures,
                     const modbus::LinkStats& stats) {
  // Builds the whole text first, and ends the progress line before printing it.
  std::string s = "log: " + std::to_string(rows) + (rows == 1 ? " row, " : " rows, ") + std::to_string(failed) +
                  (failed == 1 ? " failed reading" : " failed readings");
  if (!failures.empty()) {
    std::string by;
    // A std::map is walked in key order, so the failure kinds appear sorted by name and not by how
    // often they came.
    for (const auto& [status, n] : failures) by += (by.empty() ? "" : ", ") + status + " " + std::to_string(n);
    s += " (" + by + ")";
  }
  c.endProgress();
  c.env.err << s << '\n' << "link statistics: " << modbus::summary(stats) << '\n' << std::flush;
}

}  // namespace

int log(Context& c) {
  // Works as in scan: log itself is passed on for the single lines, and those calls must carry no
  // more than one port.
  if (c.args.ports.size() > 1) return lines::onEveryLine(c, log, lines::Merge::Csv, false);
  if (c.args.stations) return logStations(c);
  if (int e = checkOneStation(c); e >= 0) return e;
  int64_t periodUs = 1'000'000;
  if (c.args.period) {
    // The scale turns seconds into microseconds, and the limits are in microseconds too: "0.5"
    // becomes 500000, within 50000 (0.05 s) and 86400000000 (one day).
    const auto v = parseRounded(*c.args.period, 1e6, 50'000, 86'400'000'000LL);
    if (!v) return c.usage("--period " + *c.args.period + ": seconds 0.05..86400");
    periodUs = *v;
  }
  std::optional<int64_t> count, durationUs;
  if (c.args.count && c.args.duration) return c.usage("--count and --duration exclude each other");
  if (c.args.count) {
    count = parseInteger(*c.args.count, 1, 1'000'000'000);
    if (!count) return c.usage("--count " + *c.args.count + ": 1..1000000000");
  }
  if (c.args.duration) {
    // The lower limit of 1 microsecond refuses 0 and negative durations, as well as anything that
    // rounds to 0.
    durationUs = parseRounded(*c.args.duration, 1e6, 1, 1'000'000'000'000'000LL);
    if (!durationUs) return c.usage("--duration " + *c.args.duration + ": seconds, more than 0");
  }
  // A file keeps whole rows only (module::CsvLogFile); stdout gets the rows
  // as they come.
  std::unique_ptr<module::CsvLogFile> file;
  if (c.args.out) {
    // Checked before anything is sent; opened once the sensor types give
    // the header its units.
    if (auto ok = module::CsvLogFile::check(*c.args.out); !ok.ok()) return c.fail(ok.error());
  }
  // Captures file by reference, so it may be defined before the file is opened. The test at each
  // call then picks the file or standard output.
  auto emit = [&](const std::string& row) -> modbus::Result<void> {
    if (file) return file->append(row);
    c.env.out << row << '\n' << std::flush;
    // Tested after the flush, since a full disk or a closed pipe may show up only when the
    // buffered text is really written.
    if (!c.env.out) return modbus::makeError(Status::FileError, "output: write failed");
    return modbus::success();
  };
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;

  // The sensor types give the header its units; a log of a module that does
  // not answer yet still starts, with a header without them.
  std::array<std::string_view, module::kChannels> units{};
  auto types = client.readSensorTypes();
  if (types) {
    for (size_t i = 0; i < units.size(); ++i) units[i] = module::unitOf((*types)[i]);
  } else if (types.status() == Status::PortError) {
    // A port error would fail every reading that follows, so it ends the command here, while other
    // errors cost just the units in the header.
    return c.fail(types.error());
  } else {
    c.env.err << "qv64k-cli: " << modbus::describe(types.error()) << " (the header has no units)\n" << std::flush;
  }
  if (c.args.out) {
    // Opened after the sensor types are read, because the header is written with the opening and
    // needs the units.
    auto f = module::CsvLogFile::open(*c.args.out, module::csvHeader(units));
    if (!f.ok()) return c.fail(f.error());
    file = std::move(f.value());
  } else {
    c.env.out << module::csvHeader(units) << '\n' << std::flush;
  }
  auto stopped = [&] { return c.env.interrupted && c.env.interrupted->load(); };
  modbus::LineClock& clock = c.env.clock;
  // The schedule runs on this clock, and the wall clock is used for the time stamps in the rows.
  const int64_t start = clock.nowUs();
  int64_t next = start;
  int64_t rows = 0, failed = 0;
  // The enables, read before the first reading and again every minute: a
  // disabled channel's register is no reading.
  constexpr int64_t kEnablesEveryUs = 60'000'000;
  // Empty until the first successful read. Later it keeps the last known enables until a new read
  // succeeds.
  std::optional<std::array<bool, module::kChannels>> enabled;
  int64_t enablesDue = start;
  std::map<std::string, int64_t> failures;  // by status cell
  int result = kExitDone;
  for (;;) {
    // The duration is tested before a reading, so one that has begun is finished and gets its row.
    if (stopped() || (count && rows >= *count) || (durationUs && clock.nowUs() - start >= *durationUs)) break;
    modbus::Error error;
    std::array<module::Temperature, module::kChannels> temps{};
    // When this read fails, the temperatures are not asked for in this pass and the row is a
    // failed one. enablesDue stays as it was, so the next pass tries the enables again.
    if (!enabled || clock.nowUs() >= enablesDue) {
      auto e = client.readEnables();
      if (e) {
        enabled = *e;
        enablesDue = clock.nowUs() + kEnablesEveryUs;
      } else {
        error = e.error();
      }
    }
    if (error.status == Status::Ok) {
      auto t = client.readTemperatures();
      if (t) temps = *t;
      else error = t.error();
    }
    // Taken after the answer, or after the failure, so the row carries the time at which the
    // reading was complete.
    const module::LocalStamp time = module::localStampMs(c.env.wallClock());
    // One row is written for each pass, also for a failed reading, so gaps can be seen in the log.
    // Dereferencing enabled is valid in the Ok branch, because a pass with no enables has an
    // error.
    if (auto w = emit(error.status == Status::Ok ? module::csvRow(time, c.bus.station, temps, *enabled)
                                                 : module::csvFailedRow(time, c.bus.station, error));
        !w.ok()) {
      // The row that could not be written is not counted, and a log without its output has no
      // reason to go on.
      result = failWrite(c, w.error());
      break;
    }
    ++rows;
    if (error.status != Status::Ok) {
      ++failed;
      ++failures[module::csvStatus(error)];
      if (error.status == Status::PortError) {
        // The failed row is already in the log, and its cause becomes the exit code of the
        // command.
        result = c.fail(error);
        break;
      }
      c.env.err << "qv64k-cli: " << modbus::describe(error) << '\n' << std::flush;
    }
    // Tested again here so that the last row ends the log at once and not after another period of
    // waiting.
    if (count && rows >= *count) break;
    // The next reading on the period's grid; readings that a slow answer
    // made late are skipped, not crowded in.
    next += periodUs;
    // With a period of 1 s and a reading from 0 to 2.3 s, next goes from 1 to 2 to 3: the readings
    // due at 1 and 2 are left out and the grid from the start is kept.
    int64_t now = clock.nowUs();
    while (next <= now) next += periodUs;
    // One sleep to the next reading: Ctrl-C ends it early on POSIX; at most
    // a second bounds its delay elsewhere.
    while ((now = clock.nowUs()) < next && !stopped() && !(durationUs && now - start >= *durationUs))
      clock.waitUs(std::min<int64_t>(next - now, 1'000'000));
  }
  printLogSummary(c, rows, failed, failures, client.master().stats());
  // Failed readings do not stop the log, but they show in the exit code. A file or port error that
  // ended the log keeps its own code.
  if (result == kExitDone && failed > 0) result = kExitNoAnswer;
  return result;
}

}  // namespace cli::commands
