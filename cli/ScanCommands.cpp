// ports, scan and find: the ports of this system, the stations that answer
// on a line, and the port a module is on. find --thorough is Rescue.cpp.
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/Lines.h"
#include "cli/PortFinder.h"
#include "cli/Rescue.h"
#include "cli/SerialLayerFactory.h"
#include "cli/TextInput.h"
#include "modbus/Framing.h"
#include "module/ModuleMap.h"
#include "module/StationSweep.h"
#include "platform/NetAddress.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;

// A result of checkBus at or above 0 is an exit code to leave with; a negative one means go on.
// The other commands here read it the same way.
int ports(Context& c) {
  if (int e = checkBus(c, false); e >= 0) return e;
  // A listPorts hook in the environment takes the place of the system's own listing and gets the
  // same two arguments.
  const auto list =
      c.env.listPorts ? c.env.listPorts(c.env.portSettings, c.env.devDir) : listPorts(c.env.portSettings, c.env.devDir);
  if (c.args.json) {
    json j = json::array();
    for (const auto& m : list)
      j.push_back({{"port", "COM" + std::to_string(m.port)}, {"device", m.device}, {"from_settings", m.fromSettings}});
    printJson(c, j);
    return kExitDone;
  }
  // Tab-separated, with the third field written only for ports that come from the settings, so a
  // reader must accept two or three fields.
  for (const auto& m : list)
    c.env.out << "COM" << m.port << '\t' << m.device << (m.fromSettings ? "\t[Ports]" : "") << '\n';
  c.env.out << std::flush;
  return kExitDone;
}

namespace {

// Progress of a scan on stderr. On a terminal one line drawn over; else (a
// log file, a CI job) a line as each speed starts and every 10 s, so that a
// long scan is seen to go on.
class ScanProgress {
 public:
  explicit ScanProgress(Context& c) : c_(c) {}
  void speed(int baud, int from, int to) {
    // On a terminal the line station() draws already names the speed, so nothing is printed here.
    if (c_.env.errIsTerminal) return;
    c_.env.err << c_.say("scan: %1 bit/s, stations %2..%3", baud, from, to) << '\n' << std::flush;
    // The speed line counts as the last output, so the first station line comes 10 s after it at
    // the earliest.
    lastUs_ = c_.env.clock.nowUs();
  }
  void station(int baud, int st, int from, int to, size_t found) {
    const std::string line = c_.say("scan %1 bit/s: station %2 of %3..%4, %5 found", baud, st, from, to, found);
    if (c_.env.errIsTerminal) return c_.progress(line);
    const int64_t now = c_.env.clock.nowUs();
    // With a speed line at 0 s, calls at 4 s and 9 s print nothing; one at 11 s prints, and the
    // next line waits until 21 s.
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

// Asks every station of the range at one speed after another over a single open port. A text row
// goes out as soon as its station is found, while --json collects the rows into one array printed
// at the end.
int scan(Context& c) {
  // Several ports go to onEveryLine, which gets this same function to run; everything below deals
  // with one port only.
  if (c.args.ports.size() > 1) return lines::onEveryLine(c, scan, lines::Merge::Table, true);
  if (int e = checkBus(c); e >= 0) return e;
  int from = 1, to = module::kStationMax;
  if (int e = c.stationRange(from, to); e >= 0) return e;
  std::vector<int> bauds;
  // Without --bauds only the speed the line is already set to is scanned.
  if (!c.args.bauds) {
    bauds = {c.bus.line.baud};
  } else if (lower(*c.args.bauds) == "all") {
    // "all" silently leaves out a module speed that the port has no code for, while the same speed
    // written out in --bauds is refused below.
    for (uint16_t code = 0; code < module::kBusSpeedCodes; ++code)
      if (auto b = module::busSpeedOf(code); b && modbus::speedCodeOf(*b) >= 0) bauds.push_back(*b);
  } else {
    std::string error;
    // The list keeps the order typed and drops repeats: 9600,1200,9600 scans 9600 first, then
    // 1200, once each.
    auto list = parseNumberList(*c.args.bauds, 1, 10'000'000, error, c.lang);
    if (!list) return c.usage(c.say("--bauds %1", error));
    for (int b : *list)
      if (!module::busCodeOf(b) || modbus::speedCodeOf(b) < 0)
        return c.usage(
            c.say("--bauds: %1 is no speed of both module and port (1200 2400 4800 9600 19200 38400 57600 115200, or all)",
                  b));
    bauds = *list;
  }

  // The port is opened at the first speed to be scanned, so this must come before openPort; the
  // loop then changes the line for each speed.
  c.bus.line.baud = bauds.front();
  auto o = openPort(c);
  if (!o.master) return o.exitCode;
  modbus::RtuMaster& master = *o.master;
  json found = json::array();
  // Stays "no answer" until the first station is counted, so an exit with kExitDone means at least
  // one was found.
  int exitCode = kExitNoAnswer;
  size_t count = 0;
  ScanProgress progress(c);
  for (int baud : bauds) {
    progress.speed(baud, from, to);
    modbus::LineSettings line = c.bus.line;
    line.baud = baud;
    if (auto r = master.setLine(line); !r.ok()) return c.fail(r.error());
    // Every absent station costs the first-byte time-out: without --timeout
    // the master learns it from the stations that answer, and the sweep asks
    // again where a late answer shows. Silence is not tried again, a garbled
    // answer is (something is there).
    modbus::MasterOptions options = c.bus.options;
    // Learning is off when the user gave --timeout, so that the given value holds for the whole
    // scan.
    options.learnTimeOut = !c.bus.timeoutGiven;
    options.retryNoAnswer = false;
    master.setOptions(options);
    // A new sweep for each speed, built after the options are set on the master it asks through.
    module::StationSweep sweep(master, c.env.clock, options.learnTimeOut);
    for (int at = from; at <= to; ++at) {
      // An interrupt leaves the station loop, not the command: what was found so far is still
      // printed and still decides the exit code.
      if (c.env.interrupted && c.env.interrupted->load()) break;
      progress.station(baud, at, from, to, count);
      // Each result carries its own station, which need not be the one just asked for, so the body
      // uses st and not at. The second argument tells the sweep that this is the last station of
      // the range.
      for (auto& [st, r, askedAgain] : sweep.ask(at, at == to)) {
        std::string model;
        if (r.ok()) {
          // The span has a fixed size and does not check it, so a good answer must hold at least
          // kIdentityCount registers.
          model =
              module::decodeIdentity(std::span<const uint16_t, module::kIdentityCount>(r->data(), module::kIdentityCount))
                  .model;
        } else if (r.status() == Status::Exception) {
          // An exception is still an answer: the station exists and is counted, only its model
          // stays unknown.
          model = "? (exception " + std::to_string(r.error().exceptionCode) + ")";  // data: as in --json
        } else {
          // A port error ends the whole scan, since the remaining stations would be asked through
          // the same port. Silence is passed over without a word; any other bad answer is told on
          // stderr but not counted as found.
          if (r.status() == Status::PortError) return c.fail(r.error());
          if (r.status() != Status::NoAnswer) {
            c.endProgress();
            c.env.err << "qv64k-cli: " << c.say("%1 bit/s, %2", baud, aboutStation(c, st, r.error()))
                      << '\n'
                      << std::flush;
          }
          continue;
        }
        if (askedAgain && c.args.verbose) {
          c.endProgress();
          c.env.err << c.say("scan: %1 bit/s, station %2 answered later than the learned time-out, when asked again",
                             baud, st)
                    << '\n'
                    << std::flush;
        }
        ++count;
        exitCode = kExitDone;
        found.push_back({{"baud", baud}, {"station", st}, {"model", model}});
        if (!c.args.json) {
          c.endProgress();
          c.env.out << baud << '\t' << st << '\t' << model << '\n' << std::flush;
        }
      }
    }
    if (c.args.verbose) {
      c.endProgress();
      // Rounded up to whole milliseconds: 4000 us shows as 4 ms, 4001 us as 5 ms.
      const int64_t ms = (master.firstByteTimeoutUs() + 999) / 1000;
      c.env.err << (c.bus.timeoutGiven ? c.say("scan: %1 bit/s, first-byte time-out %2 ms", baud, ms)
                                       : c.say("scan: %1 bit/s, first-byte time-out %2 ms (learned)", baud, ms))
                << '\n'
                << std::flush;
    }
  }
  c.endProgress();
  if (c.args.json) printJson(c, found);
  // Goes to stderr, so --json still gives a valid empty array on stdout when nothing answered.
  if (count == 0)
    c.env.err << "qv64k-cli: " << c.say("no answer: no station %1..%2 answered", from, to) << '\n' << std::flush;
  return exitCode;
}

// Lets PortFinder try ports and speeds until a module answers, then reports that one. Attempts
// show as a passing progress line, and with --verbose each outcome stays as a line of its own.
int find(Context& c) {
  if (c.args.thorough) return rescue::findThorough(c);
  if (c.args.from || c.args.to) return c.usage(c.say("--from and --to go with find --thorough"));
  if (int e = checkBus(c, false); e >= 0) return e;
  auto l = c.layer();
  if (!l.ok()) return c.fail(l.error());
  PortFinder finder(**l, c.env.clock);
  if (c.args.verbose) finder.setFrameCallback(c.frameTrace());
  // Only a time-out the user gave replaces the finder's own.
  if (c.bus.timeoutGiven) finder.setTimeoutMs(c.bus.options.timeoutMs);
  finder.setEcho(c.bus.options.echo);
  PortFinder::Events events;
  events.started = [&](const PortFinder::Attempt& a) {
    c.progress(c.say("find: %1 at %2 bit/s", "COM" + std::to_string(a.port), a.baud));
  };
  events.ended = [&](const PortFinder::Attempt& a, PortFinder::Outcome o, const std::string&) {
    if (!c.args.verbose) return;
    c.endProgress();
    c.env.err << c.say("find: %1 at %2 bit/s: %3", c.bus.isPath ? c.bus.portText : "COM" + std::to_string(a.port),
                       a.baud, outcomeText(o, c.lang))
              << '\n'
              << std::flush;
  };
  std::vector<int> ports;
  // Without --port the list stays empty, which leaves the choice of ports to the finder.
  if (c.args.port) ports = {c.bus.portNumber};
  const auto found = finder.find(ports, events, c.env.interrupted);
  c.endProgress();
  if (!found) {
    // The module answers station 0 at its speed in 8N1: silent at every
    // speed, it is set to another parity or stop bits, which only the
    // thorough search tries; a slave at another station is found by a scan.
    // A network line's settings are its server's: only the scan is left.
    const std::string port = c.args.port ? c.bus.portText : "COMn";
    const bool network = c.args.port && platform::looksLikeNetAddress(*c.args.port);
    // `on` says where the search looked, while `port` is pasted into the suggested command lines;
    // without --port they differ.
    const std::string on = c.args.port ? c.bus.portText : "COM1..COM16";
    return c.fail(modbus::makeError(
        Status::NoAnswer,
        network ? c.say("no module answered at station 0 or 1 on %1 at 300..115200 bit/s 8N1; a slave at another "
                        "station: qv64k-cli --port %2 scan",
                        on, port)
                : c.say("no module answered at station 0 or 1 on %1 at 300..115200 bit/s 8N1; at another parity or "
                        "stop bits: qv64k-cli --port %2 find --thorough (a slave at another station: qv64k-cli "
                        "--port %2 scan --bauds all)",
                        on, port)));
  }
  // A port given as a path has no COM number to show, so its text serves as both name and device.
  const std::string portName = c.bus.isPath ? c.bus.portText : "COM" + std::to_string(found->port);
  const std::string device = c.bus.isPath ? c.bus.portText : deviceOf(c.env.portSettings, c.env.devDir, found->port);
  const int station = found->station;
  std::string model;
  // A whole RTU read reply of 15 bytes is station, function, byte count, 5 registers in 10 bytes
  // and a 2-byte CRC. Any other answer still proves the module is there, but its model stays
  // empty.
  if (found->answer.size() == 15 && found->answer[1] == modbus::kReadHolding) {
    const auto regs = modbus::registersOf(found->answer);
    if (regs.size() == module::kIdentityCount)
      model =
          module::decodeIdentity(std::span<const uint16_t, module::kIdentityCount>(regs.data(), module::kIdentityCount))
              .model;
  }
  // An unknown model is null in JSON, so that a script cannot take the word "unknown" for a name.
  if (c.args.json) {
    printJson(c, {{"port", portName},
                  {"device", device},
                  {"baud", found->baud},
                  {"station", station},
                  {"model", model.empty() ? json(nullptr) : json(model)}});
  } else {
    c.env.out << c.say("port: %1", portName) << '\n'
              << c.say("device: %1", device) << '\n'
              << c.say("baud: %1", found->baud) << '\n'
              << c.say("station: %1", station) << '\n'
              << c.say("model: %1", model.empty() ? c.say("unknown") : model) << '\n'
              << std::flush;
  }
  return kExitDone;
}

}  // namespace cli::commands
