/*
 * Turns a command's options into bus settings, opens the port when it is first needed, and gives
 * errors their words and exit codes. parseBus must run first: layer and open work from the bus it
 * fills, and both keep what they made for later calls. The helpers in the commands namespace wrap
 * these steps; those that return an int give -1 to go on, or the exit code of an error already
 * printed. Results go to env.out, while errors, progress and the frame trace go to env.err, where
 * the progress line is cleared before other text is written.
 */
#include "cli/Context.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/SerialLayerFactory.h"
#include "cli/TextInput.h"
#include "module/LocalTime.h"
#include "module/PortText.h"
#include "module/StationList.h"
#include "platform/TransportLayer.h"

namespace cli {

using modbus::makeError;
using modbus::Status;

namespace {

using module::kPathPort;
using module::PathPortSettings;

modbus::Error bad(const std::string& what) { return makeError(Status::BadInput, what); }

}  // namespace

// Every way of not getting a proper reply shares one code. FileError counts as usage here, because
// a file the user named is an argument; callers that want kExitFile return it themselves and drop
// this result.
int exitCodeOf(Status s) {
  switch (s) {
    case Status::Ok: return kExitDone;
    case Status::BadInput:
    case Status::FileError: return kExitUsage;
    case Status::NoAnswer:
    case Status::BadCrc:
    case Status::WrongStation:
    case Status::WrongFunction:
    case Status::BadLength: return kExitNoAnswer;
    case Status::Exception: return kExitException;
    case Status::ReadBackDiffers: return kExitDiffers;
    case Status::PortError: return kExitPort;
  }
  // Reached only by a value that no case names. There is no default in the switch, so a compiler
  // can warn when a new status lacks a case.
  return kExitUsage;
}

Context::~Context() {
  master_.reset();  // closes the port before the layer goes
  // Reset here rather than left to the members' own order, so it goes while pathPorts_, whose
  // settings it may have been given, still exists.
  layer_.reset();
}

// Options that are absent leave the values bus already has. It stops at the first bad option, with
// the earlier ones already stored, so bus is not to be used after an error. Nothing is opened, and
// with needPort false a missing port is accepted.
modbus::Result<void> Context::parseBus(bool needPort) {
  if (args.ports.size() > 1)
    return bad(say("--port given %1 times: only scan, log and backup --stations take several lines", args.ports.size()));
  if (args.port) {
    std::string error;
    const auto p = module::parsePortText(*args.port, "--port", error);
    if (!p) {
      // The module's reading of the text decides; the words are the run's.
      const std::string& t = *args.port;
      if (t.empty()) return bad(say("--port: empty"));
      if (platform::looksLikeNetAddress(t)) {
        // Parsed a second time only for the reason, which parsePortText does not give in the run's
        // language.
        std::string why;
        platform::parseNetAddress(t, why);
        return bad(say("--port %1", why));
      }
      // Digits alone are refused with the likely meaning: "3" is answered with COM3.
      if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) return bad(say("--port %1: write COM%1 for a port number, or a device path", t));
      return bad(say("--port %1: COM1..COM100, a device path, tcp://HOST:PORT or mbtcp://HOST:PORT", t));
    }
    bus.portNumber = p->number;
    bus.isPath = p->isPath;
    bus.portText = p->text;
  } else if (needPort) {
    return bad(say("no port: give --port COMn or a device path (qv64k-cli ports lists them)"));
  }
  if (args.baud) {
    // The wide range only keeps the cast to int in bounds; speedCodeOf then decides, with a
    // negative result for a speed it has no code for.
    const auto b = parseInteger(*args.baud, 1, 10'000'000);
    if (!b || modbus::speedCodeOf(static_cast<int>(*b)) < 0)
      return bad(say("--baud %1: not a speed of the port (1200 2400 4800 9600 19200 38400 57600 115200)", *args.baud));
    bus.line.baud = static_cast<int>(*b);
  }
  if (args.parity) {
    const std::string l = lower(*args.parity);
    if (l == "none") bus.line.parity = modbus::Parity::None;
    else if (l == "odd") bus.line.parity = modbus::Parity::Odd;
    else if (l == "even") bus.line.parity = modbus::Parity::Even;
    else return bad(say("--parity %1: none, odd or even", *args.parity));
  }
  if (args.stopBits) {
    const auto s = parseInteger(*args.stopBits, 1, 2);
    if (!s) return bad(say("--stop-bits %1: 1 or 2", *args.stopBits));
    bus.line.stopBits = static_cast<int>(*s);
  }
  if (args.station) {
    // 0 passes here because some commands may address every station; those that need an answer
    // refuse it through needsOneStation or their own check.
    const auto s = parseInteger(*args.station, 0, 247);
    if (!s) return bad(say("--station %1: 1..247, or 0 for every station", *args.station));
    bus.station = static_cast<int>(*s);
  }
  if (args.timeout) {
    const auto t = parseInteger(*args.timeout, 1, 60'000);
    if (!t) return bad(say("--timeout %1: milliseconds 1..60000", *args.timeout));
    bus.options.timeoutMs = static_cast<int>(*t);
    // Keeps a given time-out apart from the default, even when the two are equal.
    bus.timeoutGiven = true;
  }
  bus.options.echo = args.echo;
  if (args.retries) {
    const auto r = parseInteger(*args.retries, 0, 10);
    if (!r) return bad(say("--retries %1: 0..10", *args.retries));
    bus.options.retries = static_cast<int>(*r);
    bus.retriesGiven = true;
  }
  return modbus::success();
}

// Made on the first call and kept, so bus must hold the final port by then: a later change of path
// would not reach it. The context owns the layer and the caller gets a plain pointer.
modbus::Result<platform::SerialLayer*> Context::layer() {
  if (!layer_) {
    platform::PortSettings* ports = &env.portSettings;
    if (bus.isPath) {
      // A device path has settings of its own in place of the configured ones; they are a member
      // because the layer is built on a reference to them.
      pathPorts_ = std::make_unique<PathPortSettings>(bus.portText);
      ports = pathPorts_.get();
    }
    // env.makeLayer, when set, takes the place of the built-in factory; either may return null,
    // which is told as a port error.
    auto serial = env.makeLayer ? env.makeLayer(*ports, env.devDir) : makeSerialLayer(*ports, env.devDir);
    if (!serial) return makeError(Status::PortError, say("no serial ports on this system"));
    // Network ports (tcp://, mbtcp://, also as [Ports] entries) beside the serial ones.
    layer_ = std::make_unique<platform::TransportLayer>(std::move(serial), *ports);
  }
  return layer_.get();
}

// May be called repeatedly: the master is made once, its options are set anew each time, and the
// port is opened only if it is closed. A changed time-out therefore takes effect on the next call,
// a changed bus.line not until the port is opened again. The pointer is valid as long as the
// context.
modbus::Result<modbus::RtuMaster*> Context::open() {
  auto l = layer();
  if (!l.ok()) return l.error();
  if (!master_) {
    master_ = std::make_unique<modbus::RtuMaster>(**l, env.clock, bus.portNumber);
    if (args.verbose) master_->setFrameCallback(frameTrace());
  }
  master_->setOptions(bus.options);
  if (!master_->isOpen()) {
    auto r = master_->open(bus.line);
    if (!r.ok()) {
      // Worked on as a copy so that the message can name the path the user gave instead of the
      // number.
      modbus::Error e = r.error();
      e.message = portLabeled(e.message);
      return e;
    }
  }
  return master_.get();
}

std::string Context::portLabeled(std::string message) const {
  // The layer knows a path only by the number it was given.
  if (bus.isPath) {
    const std::string com = "COM" + std::to_string(kPathPort);
    // The search goes on behind the inserted text, so a path that itself contains the replaced
    // name is not replaced again without end.
    for (size_t at = message.find(com); at != std::string::npos; at = message.find(com, at + bus.portText.size()))
      message.replace(at, com.size(), bus.portText);
  }
  return message;
}

std::string Context::describe(const modbus::Error& e) const {
  modbus::Error shown = e;
  shown.message = portLabeled(shown.message);
  return lang == texts::Language::Chinese ? modbus::describeChinese(shown) : modbus::describe(shown);
}

// For errors inside JSON or CSV: English in every language, so that programs reading the output
// find the same words.
std::string Context::describeInData(const modbus::Error& e) const {
  modbus::Error shown = e;
  shown.message = portLabeled(shown.message);
  return modbus::describe(shown);
}

int Context::fail(const modbus::Error& e) {
  endProgress();
  env.err << "qv64k-cli: " << describe(e) << '\n' << std::flush;
  return exitCodeOf(e.status);
}

int Context::usage(const std::string& message) {
  endProgress();
  env.err << "qv64k-cli: " << message << '\n' << std::flush;
  return kExitUsage;
}

// Without options the range is 1..247; --from 20 alone gives 20..247, and equal ends give one
// station. from and to are set before the checks are done, so they count only when -1 comes back.
int Context::stationRange(int& from, int& to) {
  constexpr int kLast = 247;
  from = 1;
  to = kLast;
  if (args.from) {
    const auto v = parseInteger(*args.from, 1, kLast);
    if (!v) return usage(say("--from %1: a station 1..247", *args.from));
    from = static_cast<int>(*v);
  }
  if (args.to) {
    const auto v = parseInteger(*args.to, 1, kLast);
    if (!v) return usage(say("--to %1: a station 1..247", *args.to));
    to = static_cast<int>(*v);
  }
  if (from > to) return usage(say("--from %1 is past --to %2", from, to));
  return -1;
}

void Context::progress(const std::string& line) {
  if (!env.errIsTerminal) return;
  std::string shown = line;
  // Blanks cover the rest of a longer line drawn before: after 20 characters a line of 15 gets 5
  // blanks.
  if (shown.size() < progressWidth_) shown.append(progressWidth_ - shown.size(), ' ');
  // The length without the blanks, since what they covered is already gone.
  progressWidth_ = line.size();
  env.err << '\r' << shown << std::flush;
}

void Context::endProgress() {
  // A width of 0 means no line is on the screen, so calling this before every message costs
  // nothing.
  if (!env.errIsTerminal || progressWidth_ == 0) return;
  env.err << '\r' << std::string(progressWidth_, ' ') << '\r' << std::flush;
  progressWidth_ = 0;
}

// The callback keeps this; it is held by master_, which the context destroys itself, so it does
// not outlive what it points to.
modbus::FrameCallback Context::frameTrace() {
  return [this](const modbus::FrameEvent& f) {
    endProgress();
    if (f.direction == modbus::FrameEvent::Direction::Sent) {
      env.err << "发送: " << modbus::hex(f.bytes) << '\n';
    } else {
      env.err << "接收: " << (f.bytes.empty() ? std::string("(nothing)") : modbus::hex(f.bytes));
      // In an RTU exception reply the code stands just before the two CRC bytes. With 5 bytes,
      // size - 3 is index 2; counting from the end also fits a frame with bytes in front. A frame
      // of 3 or 4 bytes has no full CRC, so index 2 is used directly.
      if (f.status == Status::Exception && f.bytes.size() >= 3)
        env.err << "  异常码: " << modbus::hex(f.bytes.subspan(f.bytes.size() >= 5 ? f.bytes.size() - 3 : 2, 1));
      else if (f.status != Status::Ok) env.err << "  [" << modbus::statusText(f.status) << ']';
      env.err << '\n';
    }
    env.err << std::flush;
  };
}

namespace commands {

using nlohmann::json;

void printJson(Context& c, const json& j) { c.env.out << j.dump(2) << '\n' << std::flush; }

int checkBus(Context& c, bool needPort) {
  auto r = c.parseBus(needPort);
  if (!r.ok()) return c.usage(r.error().message);
  return -1;
}

// Gives channels counted from 0, or the single entry kAllChannels. nullopt has two meanings: a bad
// or missing required --ch sets exitCode, while an absent optional one leaves it untouched, so the
// caller must set exitCode beforehand to tell them apart.
std::optional<std::vector<int>> parseChannels(Context& c, bool required, int& exitCode) {
  if (!c.args.ch) {
    if (required) exitCode = c.usage(c.say("--ch is needed: a channel 1..16, a list like 1-4,9, or all"));
    return std::nullopt;
  }
  if (lower(*c.args.ch) == "all") return std::vector<int>{module::kAllChannels};
  std::string error;
  auto list = parseNumberList(*c.args.ch, 1, module::kChannels, error, c.lang);
  if (!list) {
    exitCode = c.usage(c.say("--ch %1: channels 1..16, a list like 1-4,9, or all", *c.args.ch));
    return std::nullopt;
  }
  // 1-16 yields 16 numbers and is handled just like "all".
  if (list->size() == static_cast<size_t>(module::kChannels)) return std::vector<int>{module::kAllChannels};
  // From the user's count to the module's: 1-4,9 becomes 0, 1, 2, 3, 8.
  for (int& ch : *list) --ch;
  return list;
}

int needsOneStation(Context& c) {
  if (c.bus.station != 0) return -1;
  return c.usage(c.say("--station 0 reaches every module and none may answer: give the module's station 1..247"));
}

int checkOneStation(Context& c) {
  // The bus is parsed first, since the station tested next is set there.
  if (int e = checkBus(c); e >= 0) return e;
  return needsOneStation(c);
}

// Either a master with -1, or null with the exit code of an error already printed. The master
// stays the property of c.
Opened openPort(Context& c) {
  auto m = c.open();
  if (!m.ok()) return {nullptr, c.fail(m.error())};
  return {*m, -1};
}

Session openClient(Context& c) {
  auto o = openPort(c);
  if (!o.master) return {std::nullopt, o.exitCode};
  // The client works through the master that c owns, so the session must not be used after c is
  // gone. Stations are at most 247 and fit the cast.
  return {module::ModuleClient(*o.master, static_cast<uint8_t>(c.bus.station)), -1};
}

// For failures while writing a file: prints the error but returns the file code in place of the
// one fail derives from the status.
int failWrite(Context& c, const modbus::Error& e) {
  c.fail(e);
  return kExitFile;
}

// Returns -1 when the address may be used. With --force the bus is not even asked. Otherwise a
// reply at the station, on the given line settings, is a refusal, and an error of the asking
// itself ends the command.
int refuseTaken(Context& c, module::ModuleClient& client, uint8_t station, const modbus::LineSettings& line,
                const std::string& what) {
  if (c.args.force) return -1;
  auto taken = client.answersAt(station, line);
  if (!taken.ok()) return c.fail(taken.error());
  if (!*taken) return -1;
  return c.usage(c.say("another module answers at %1: two modules on one address would hide each other; "
                       "--force writes anyway",
                       what));
}

std::string lineText(const modbus::LineSettings& l) {
  const char p = l.parity == modbus::Parity::None ? 'N' : l.parity == modbus::Parity::Odd ? 'O' : 'E';
  // 9600 baud, no parity and one stop bit read "9600 bit/s 8N1"; the 8 data bits are fixed.
  return std::to_string(l.baud) + " bit/s 8" + p + std::to_string(l.stopBits);
}

// The identity is read before the configuration and the first error ends it, so the result is
// complete or absent. The time is taken after both readings.
modbus::Result<module::ConfigFileData> readFileData(Context& c, module::ModuleClient& client) {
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

// The flag is optional; without one a command is not stopped.
bool stopped(Context& c) { return c.env.interrupted && c.env.interrupted->load(); }

std::string statisticsText(const Context& c, const modbus::LinkStats& s) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  std::string out = c.say("requests %1, replies %2, time-outs %3, CRC errors %4, exceptions %5, bad frames %6, "
                          "port errors %7, retries %8, late replies %9",
                          n(s.requests), n(s.replies), n(s.timeouts), n(s.crcErrors), n(s.exceptions), n(s.badFrames),
                          n(s.portErrors), n(s.retries), n(s.lateReplies));
  // Only a Modbus TCP line can have them, only a flooded line the other: not shown while there are none.
  if (s.wrongTransactions > 0) out += c.say(", wrong transaction ids %1", n(s.wrongTransactions));
  if (s.lineNeverSilent > 0) out += c.say(", line never silent %1", n(s.lineNeverSilent));
  // Minimum, mean and p95 need at least one measured reply, so they are left out until there is
  // one.
  if (s.roundTrip.count() > 0) {
    // Microseconds in, milliseconds with one decimal out: 12345 gives "12.3".
    const auto ms = [](double us) {
      char b[32];
      std::snprintf(b, sizeof b, "%.1f", us / 1000.0);
      return std::string(b);
    };
    out += c.say(", round trip ms min %1 mean %2 p95 %3 max %4", ms(s.roundTrip.minUs()), ms(s.roundTrip.meanUs()),
                 ms(s.roundTrip.p95Us()), ms(s.roundTrip.maxUs()));
  }
  return out;
}

// Puts the station in front of the error's words unless they name it already, so that a line about
// several stations stays clear without saying the number twice.
std::string aboutStation(const Context& c, int station, const modbus::Error& e) {
  // Whether the error names the station is read in its English words: the
  // Chinese ones name it otherwise ("站 7") than the catalogue does ("站号 7").
  const std::string english = modbus::describe(e);
  const std::string name = texts::say(texts::Language::English, "station %1", station);
  const size_t at = english.find(name);
  // "station 7" and not the start of "station 71".
  const bool named = at != std::string::npos &&
                     (at + name.size() == english.size() || !std::isdigit(static_cast<unsigned char>(english[at + name.size()])));
  const std::string message = c.describe(e);
  return named ? message : c.say("%1: %2", c.say("station %1", station), message);
}

// Parses the bus as well, so the caller need not do it before. --stations wins over --station,
// which gives a list of one; out is written only on success.
int parseStations(Context& c, std::vector<int>& out) {
  if (auto r = c.parseBus(); !r.ok()) return c.usage(r.error().message);
  if (!c.args.stations) {
    if (c.bus.station == 0)
      return c.usage(c.say("--station 0 reaches every module and none may answer: give stations 1..247"));
    out = {c.bus.station};
    return -1;
  }
  std::string error;
  auto list = module::parseStationList(*c.args.stations, error);
  if (!list) return c.usage(c.say("--stations %1", error));
  out = *list;
  return -1;
}

}  // namespace commands

}  // namespace cli
