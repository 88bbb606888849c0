// qv64k-sim: a virtual QV64K/P/M module on a pseudo-terminal or a serial device.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/TextNumbers.h"
#include "sim/Endpoint.h"
#include "sim/SlaveLoop.h"
#include "sim/TcpEndpoint.h"
#include "sim/StateFile.h"
#include "sim/VirtualModule.h"

namespace {

using TextNumbers::parseInteger;

// Printed to stdout for --help, with exit code 0, and to stderr after an unknown option, with exit
// code 2. Names, ranges and defaults are plain text here, so a change in kOptions or in a parser
// has to be repeated by hand.
const char kUsage[] =
    "usage: qv64k-sim [options]\n"
    "A virtual QV64K/P/M temperature module answering Modbus RTU.\n"
    "\n"
    "Endpoint (default: a new pseudo-terminal; its path is printed):\n"
    "  --link PATH          also make a symbolic link PATH to the pty\n"
    "  --device PATH        use a real serial device instead of a pty\n"
    "  --tcp [HOST:]PORT    listen on TCP instead, RTU frames as a serial device\n"
    "                       server passes them (HOST default 127.0.0.1; any other\n"
    "                       address only when given; PORT 0: any free port)\n"
    "  --mbtcp [HOST:]PORT  listen as a Modbus TCP gateway (MBAP, no CRC)\n"
    "  --mbtcp-stale N      every Nth Modbus TCP reply comes after a copy of the\n"
    "                       reply before it, under its old transaction id\n"
    "  --tcp-drop N         close the TCP connection after every Nth reply\n"
    "Module:\n"
    "  --station N          station address 1..247 (default 1); repeat it for a\n"
    "                       bus of several modules on the one line\n"
    "  --stations LIST      the same as a list: 1,5,9 or 1-4,9\n"
    "  --baud N             1200 2400 4800 9600 19200 38400 43000 56000 57600 115200\n"
    "                       (default 9600)\n"
    "  --stop-bits S        1, 1.5 or 2 (default 1)\n"
    "  --parity P           none, odd or even (default none)\n"
    "  --model M            QV64K (default), QV64P, QV64M, QV19P\n"
    "  --open-sensor N[@S]  channel N (1..16) has an open sensor, on every module\n"
    "                       or on station S only; repeatable\n"
    "  --outage FROM,FOR[,EVERY][@S]\n"
    "                       stop answering FROM seconds after the start for FOR\n"
    "                       seconds, again every EVERY seconds; every module or\n"
    "                       station S only; repeatable\n"
    "  --ramp CH:RATE[@S]   channel CH moves RATE degrees a minute from the start\n"
    "                       (from its last step, if one came); repeatable\n"
    "  --step CH:T:AT_S[@S] channel CH measures T degrees from AT_S seconds after\n"
    "                       the start on; repeatable\n"
    "  --state FILE         keep the settings in FILE across runs\n"
    "  --true-value T       every channel measures T degrees, steady (a reference\n"
    "                       bath): it reports T plus the channel's offset\n"
    "  --seed N             seed of identifiers, readings and random faults\n"
    "  --no-pacing          reply at once, not at the byte time after 3.5\n"
    "                       character times of silence\n"
    "Faults (WHEN: always, every=N, p=X; default always; @S after the value:\n"
    "station S only, its replies counted on their own):\n"
    "  --bad-crc WHEN       corrupt the reply's CRC\n"
    "  --no-answer WHEN     carry out the request but send no reply\n"
    "  --split MS[,WHEN]    send the reply in two halves MS ms apart\n"
    "  --garbage N[,WHEN]   send N random bytes just before the reply\n"
    "  --delay MS[,WHEN]    wait MS ms before replying\n"
    "  --late MS[,WHEN]     reply MS ms late, still hearing and answering meanwhile\n"
    "                       (a repeated request is answered too)\n"
    "Adapter of the line (not of a module):\n"
    "  --echo               every byte the master sends comes back to it first\n"
    "                       (an RS-485 adapter without echo suppression)\n"
    "  --latency-timer MS   hand bytes to the master only every MS ms (1..255),\n"
    "                       as a USB adapter's latency timer does\n"
    "Other:\n"
    "  --quiet              do not log requests and replies\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "Runs until SIGINT or SIGTERM. On a pty the module answers only when the\n"
    "speed, stop bits and parity that the other side set match its own. A pty\n"
    "drops the parity bit of its settings, so parity is read from input parity\n"
    "checking (INPCK) and PARODD, which qv64k's programs set with parity:\n"
    "INPCK off is none, on with PARODD odd, on without it even.\n"
    "\n"
    "A bus: each module answers its own station. A request to station 0 is\n"
    "carried out by every module, but only the lowest station's reply goes out\n"
    "(several answers would garble each other on a real line).\n";

// A signal handler gets no context argument, so it reaches the loop through this pointer. main
// sets it before it installs the handlers and clears it once run() has returned, while the loop
// still exists; a signal after that finds null and does nothing.
sim::SlaveLoop* g_loop = nullptr;

// Only asks the loop to stop, so run() returns in main and the totals are still printed.
void onSignal(int) {
  if (g_loop) g_loop->requestStop();
}

// "1,5,9" or "1-4,9": stations appended to `out`.
bool parseStations(std::string_view t, std::vector<uint16_t>& out) {
  // Takes one piece per round; without a comma, substr takes the whole rest and the round is the
  // last. "1-4,9" appends 1, 2, 3, 4 and then 9. When a later piece is wrong, the stations before
  // it are already in `out`, which does no harm because the caller then ends the program.
  while (true) {
    const auto comma = t.find(',');
    const std::string_view piece = t.substr(0, comma);
    const auto dash = piece.find('-');
    const auto lo = parseInteger(piece.substr(0, dash), 1, 247);
    if (!lo) return false;
    // A single number is a range of one. The end of a real range is parsed with its start as the
    // lowest value allowed, so "4-1" is refused.
    auto hi = lo;
    if (dash != std::string_view::npos && !(hi = parseInteger(piece.substr(dash + 1), *lo, 247))) return false;
    for (int64_t s = *lo; s <= *hi; ++s) out.push_back(static_cast<uint16_t>(s));
    if (comma == std::string_view::npos) return true;
    t.remove_prefix(comma + 1);
  }
}

struct OpenSensor {
  size_t channel;    // 0..15
  uint16_t station;  // 0: every module
};

// A ramp or step for every module (station 0) or one.
template <class Move>
struct StationMove {
  Move move;
  uint16_t station;
};

struct StationOutage {
  sim::Outage outage;
  uint16_t station;  // 0: every module
};

// Seconds as milliseconds: "10", "0.5"; within 0..1e6 s.
std::optional<int64_t> secondsMs(std::string_view t) {
  // The number must use up the whole text, so "10s" is refused. The test !(v >= 0) also catches
  // NaN, which from_chars accepts and which a plain v < 0 would let through; infinity fails the
  // upper limit.
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !(v >= 0) || v > 1e6) return std::nullopt;
  // Adding 0.5 before the cast rounds to the nearest millisecond: "0.0006" becomes 1.1 and is
  // stored as 1.
  return static_cast<int64_t>(v * 1000.0 + 0.5);
}

// "FROM,FOR[,EVERY][@S]".
bool parseOutage(std::string_view v, std::vector<StationOutage>& out) {
  StationOutage o{{}, 0};
  // The station is cut off first, so the loop below sees nothing but numbers: "10,5,60@3" gives
  // station 3 and 10000, 5000 and 60000 ms.
  const auto at = v.find('@');
  if (at != std::string_view::npos) {
    const auto st = parseInteger(v.substr(at + 1), 1, 247);
    if (!st) return false;
    o.station = static_cast<uint16_t>(*st);
    v = v.substr(0, at);
  }
  std::vector<int64_t> ms;
  while (true) {
    const auto comma = v.find(',');
    const auto n = secondsMs(v.substr(0, comma));
    if (!n) return false;
    ms.push_back(*n);
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  // Checked after the rounding to milliseconds, so a length such as "0.0001", which rounds to 0
  // ms, is refused as well.
  if (ms.size() < 2 || ms.size() > 3 || ms[1] <= 0) return false;
  o.outage.startMs = ms[0];
  o.outage.lengthMs = ms[1];
  if (ms.size() == 3) {
    if (ms[2] <= ms[1]) return false;  // the module must come back between outages
    o.outage.everyMs = ms[2];
  }
  out.push_back(o);
  return true;
}

// Everything the command line says.
struct Args {
  bool help = false;
  bool version = false;
  std::string linkPath, devicePath, statePath;
  // Set by --tcp and by --mbtcp alike; when both are given, the later one replaces the whole
  // value.
  std::optional<sim::TcpEndpoint::Options> tcp;
  // Zero means not given, since the options accept only 1 and up. parseArgs copies both into `tcp`
  // when all options are read, so they may stand before --tcp or --mbtcp.
  int staleEvery = 0, dropEvery = 0;
  // In the order given and possibly with duplicates; composeBus sorts a copy and refuses a station
  // that appears twice.
  std::vector<uint16_t> stations;
  // When empty, the value from the state file or the default settings stays in force.
  std::optional<uint16_t> speedCode, stopCode, parityCode;
  sim::Model model = sim::Model::QV64K;
  std::vector<OpenSensor> openSensors;
  std::vector<StationOutage> outages;
  std::vector<StationMove<sim::ChannelRamp>> ramps;
  std::vector<StationMove<sim::ChannelStep>> steps;
  // Faults given with @S, applied over the faults of every module.
  std::vector<std::pair<uint16_t, std::function<void(sim::FaultPlan&)>>> stationFaults;
  std::optional<uint32_t> seed;
  // Tenths of a degree: -12.5 is held as -125.
  std::optional<int32_t> trueTenths;
  sim::LoopOptions loop;
  bool quiet = false;
};

// A fault's "...@S": the station it is for (0: every module), `v` without it.
bool splitStation(std::string_view& v, uint16_t& station) {
  // Zero can stand for every module because a typed station must be 1..247. "every=3@5" gives
  // station 5 and leaves "every=3" in `v`; on failure `v` is left as it was.
  station = 0;
  const auto at = v.rfind('@');
  if (at == std::string_view::npos) return true;
  const auto st = parseInteger(v.substr(at + 1), 1, 247);
  if (!st) return false;
  station = static_cast<uint16_t>(*st);
  v = v.substr(0, at);
  return true;
}

// Applies a fault to every module, or records it for one station.
void addFault(Args& a, uint16_t station, std::function<void(sim::FaultPlan&)> edit) {
  // A fault for all modules changes the common plan at once. One for a single station is kept as a
  // function, because main must first copy the finished common plan and only then edit the copy.
  // So "--delay 20@5 --bad-crc always" gives station 5 both faults, whatever the order of the two
  // options.
  if (station == 0) edit(a.loop.faults);
  else a.stationFaults.emplace_back(station, std::move(edit));
}

// A fault's WHEN[@S].
template <sim::When sim::FaultPlan::*Field>
bool takeWhen(std::string_view v, Args& a) {
  // The field is a template argument, so each fault gets a plain function that fits Option::take
  // without a capture.
  uint16_t station = 0;
  if (!splitStation(v, station)) return false;
  auto w = sim::When::parse(v);
  if (!w) return false;
  // The parsed value is copied into the function, which for a single station runs only in main,
  // after this call has returned.
  addFault(a, station, [w = *w](sim::FaultPlan& p) { p.*Field = w; });
  return true;
}

// A fault's "MS[,WHEN][@S]" / "N[,WHEN][@S]", the amount Lo..Hi.
template <int sim::FaultPlan::*Amount, sim::When sim::FaultPlan::*Field, int Lo, int Hi>
bool takeAmountWhen(std::string_view v, Args& a) {
  // "50,every=3@7" is taken apart from the right: first station 7, then the amount 50 before the
  // comma, then "every=3" as the WHEN. Without a comma the fault applies always.
  uint16_t station = 0;
  if (!splitStation(v, station)) return false;
  const auto comma = v.find(',');
  const auto n = parseInteger(v.substr(0, comma), Lo, Hi);
  if (!n) return false;
  sim::When when;
  when.kind = sim::When::Kind::Always;
  if (comma != std::string_view::npos) {
    auto w = sim::When::parse(v.substr(comma + 1));
    if (!w) return false;
    when = *w;
  }
  // Amount and WHEN are set together, so a repeated option replaces both: after "20,every=2" a
  // second "50" means 50 on every reply, not on every second one.
  addFault(a, station, [amount = static_cast<int>(*n), when](sim::FaultPlan& p) {
    p.*Amount = amount;
    p.*Field = when;
  });
  return true;
}

// One option: `take` is false when the value is wrong, and `wrong` says what
// is right.
struct Option {
  // Compared with the whole argument, so "--baud=9600" does not match "--baud"; the value has to
  // be the next argument.
  const char* name;
  bool takesValue;
  // A plain function pointer, so the lambdas in kOptions cannot capture anything and put their
  // results into `a`. For an option without a value, `value` is empty.
  bool (*take)(std::string_view value, Args& a);
  const char* wrong;
};

// "VALUE[@S]" of a ramp or step, parsed by `parse`.
template <class Move>
bool takeMove(std::string_view v, std::vector<StationMove<Move>>& out,
              std::optional<Move> (*parse)(std::string_view)) {
  // The station goes first, so `parse` sees only the part before the @.
  uint16_t station = 0;
  if (!splitStation(v, station)) return false;
  const auto m = parse(v);
  if (!m) return false;
  out.push_back({*m, station});
  return true;
}

// Parses into a local value, so `a.tcp` changes only when the address is right. The stale and drop
// counts are added later by parseArgs.
bool takeListen(std::string_view v, Args& a, sim::TcpEndpoint::Mode mode) {
  sim::TcpEndpoint::Options o;
  std::string error;
  if (!sim::parseListenAddress(std::string(v), o.host, o.port, error)) return false;
  o.mode = mode;
  a.tcp = o;
  return true;
}

using FP = sim::FaultPlan;
// A flag's assignment of true is also its return value, which parseArgs reads as success. Options
// with a limited value store it only after it has passed the check.
const Option kOptions[] = {
    {"--help", false, [](std::string_view, Args& a) { return a.help = true; }, ""},
    {"-h", false, [](std::string_view, Args& a) { return a.help = true; }, ""},
    {"--version", false, [](std::string_view, Args& a) { return a.version = true; }, ""},
    {"--no-pacing", false,
     [](std::string_view, Args& a) {
       a.loop.pacing = false;
       return true;
     },
     ""},
    {"--quiet", false, [](std::string_view, Args& a) { return a.quiet = true; }, ""},
    {"--echo", false, [](std::string_view, Args& a) { return a.loop.echo = true; }, ""},
    {"--latency-timer", true,
     [](std::string_view v, Args& a) {
       const auto n = parseInteger(v, 1, 255);
       if (n) a.loop.latencyTimerMs = static_cast<int>(*n);
       return n.has_value();
     },
     "milliseconds 1..255"},
    {"--link", true, [](std::string_view v, Args& a) { return (a.linkPath = v, true); }, ""},
    {"--device", true, [](std::string_view v, Args& a) { return (a.devicePath = v, true); }, ""},
    {"--tcp", true, [](std::string_view v, Args& a) { return takeListen(v, a, sim::TcpEndpoint::Mode::Raw); },
     "[HOST:]PORT with PORT 0..65535"},
    {"--mbtcp", true, [](std::string_view v, Args& a) { return takeListen(v, a, sim::TcpEndpoint::Mode::ModbusTcp); },
     "[HOST:]PORT with PORT 0..65535"},
    {"--mbtcp-stale", true,
     [](std::string_view v, Args& a) {
       const auto n = parseInteger(v, 1, 1000000);
       if (n) a.staleEvery = static_cast<int>(*n);
       return n.has_value();
     },
     "1..1000000"},
    {"--tcp-drop", true,
     [](std::string_view v, Args& a) {
       const auto n = parseInteger(v, 1, 1000000);
       if (n) a.dropEvery = static_cast<int>(*n);
       return n.has_value();
     },
     "1..1000000"},
    {"--state", true, [](std::string_view v, Args& a) { return (a.statePath = v, true); }, ""},
    {"--station", true,
     [](std::string_view v, Args& a) {
       const auto n = parseInteger(v, 1, 247);
       if (n) a.stations.push_back(static_cast<uint16_t>(*n));
       return n.has_value();
     },
     "1..247"},
    {"--stations", true, [](std::string_view v, Args& a) { return parseStations(v, a.stations); },
     "a list like 1,5,9 or 1-4 of 1..247"},
    {"--baud", true,
     [](std::string_view v, Args& a) {
       const auto n = parseInteger(v, 1, 10000000);
       // Text that is no number gets -1, so the one test code >= 0 covers both a bad number and a
       // speed the module does not have.
       const int code = n ? sim::busCodeOfSpeed(static_cast<int32_t>(*n)) : -1;
       if (code >= 0) a.speedCode = static_cast<uint16_t>(code);
       return code >= 0;
     },
     "the module's speeds are 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200"},
    {"--stop-bits", true, [](std::string_view v, Args& a) { return (a.stopCode = sim::parseStopBits(v)).has_value(); },
     "1, 1.5 or 2"},
    {"--parity", true, [](std::string_view v, Args& a) { return (a.parityCode = sim::parseParity(v)).has_value(); },
     "none, odd or even"},
    {"--model", true,
     [](std::string_view v, Args& a) {
       auto m = sim::parseModel(v);
       if (m) a.model = *m;
       return m.has_value();
     },
     "QV64K, QV64P, QV64M or QV19P"},
    {"--open-sensor", true,
     [](std::string_view v, Args& a) {
       const auto at = v.find('@');
       // Without an @, substr takes the whole value and the station becomes 0, every module. "3@5"
       // is stored as channel 2 and station 5, because channels count from 0 inside the program.
       const auto ch = parseInteger(v.substr(0, at), 1, 16);
       const auto st = at == std::string_view::npos ? 0 : parseInteger(v.substr(at + 1), 1, 247);
       if (!ch || !st) return false;
       a.openSensors.push_back({static_cast<size_t>(*ch - 1), static_cast<uint16_t>(*st)});
       return true;
     },
     "a channel 1..16, optionally @station 1..247"},
    {"--outage", true, [](std::string_view v, Args& a) { return parseOutage(v, a.outages); },
     "FROM,FOR[,EVERY] in seconds (FOR > 0, EVERY > FOR), optionally @station 1..247"},
    {"--ramp", true, [](std::string_view v, Args& a) { return takeMove(v, a.ramps, sim::parseRamp); },
     "CH:RATE with CH 1..16 and RATE -1000..1000 degrees a minute, optionally @station 1..247"},
    {"--step", true, [](std::string_view v, Args& a) { return takeMove(v, a.steps, sim::parseStep); },
     "CH:T:AT_S with CH 1..16, T -3000..3000 degrees (one decimal at most), AT_S 0..1000000 seconds, "
     "optionally @station 1..247"},
    {"--true-value", true,
     [](std::string_view v, Args& a) {
       // Degrees with one decimal at most: "-12", "0.5".
       const bool neg = !v.empty() && v[0] == '-';
       // The sign is taken off and put back at the end, so "-0.5" keeps it although its whole part
       // is 0.
       const std::string_view body = v.substr(neg ? 1 : 0);
       const auto dot = body.find('.');
       const auto whole = parseInteger(body.substr(0, dot), 0, 3000);
       std::optional<int64_t> tenth = 0;
       // Exactly one digit must follow the dot: "12.5" passes, "12." and "12.34" do not.
       if (dot != std::string_view::npos) tenth = body.size() == dot + 2 ? parseInteger(body.substr(dot + 1), 0, 9) : std::nullopt;
       // The limit is tested in tenths, so "3000.0" gives 30000 and passes while "3000.1" gives
       // 30001 and is refused.
       if (!whole || !tenth || body.substr(0, dot).empty() || *whole * 10 + *tenth > 30000) return false;
       a.trueTenths = static_cast<int32_t>((*whole * 10 + *tenth) * (neg ? -1 : 1));
       return true;
     },
     "degrees -3000.0..3000.0, one decimal at most"},
    {"--seed", true,
     [](std::string_view v, Args& a) {
       const auto n = parseInteger(v, 0, UINT32_MAX);
       if (n) a.seed = static_cast<uint32_t>(*n);
       return n.has_value();
     },
     "0..4294967295"},
    {"--bad-crc", true, takeWhen<&FP::badCrc>, "always, every=N or p=X"},
    {"--no-answer", true, takeWhen<&FP::noAnswer>, "always, every=N or p=X"},
    {"--split", true, takeAmountWhen<&FP::splitGapMs, &FP::split, 0, 60000>, "MS[,WHEN] with MS 0..60000"},
    {"--garbage", true, takeAmountWhen<&FP::garbageBytes, &FP::garbage, 1, 200>, "N[,WHEN] with N 1..200"},
    {"--delay", true, takeAmountWhen<&FP::delayMs, &FP::delay, 0, 60000>, "MS[,WHEN] with MS 0..60000"},
    {"--late", true, takeAmountWhen<&FP::lateMs, &FP::late, 1, 60000>, "MS[,WHEN] with MS 1..60000"},
};

// Returns the exit code for a wrong command line or a failed start, so callers can report and
// leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "qv64k-sim: %s\n", message.c_str());
  return 2;
}

// nullopt when the program is to run, else its exit code (2, or 0 after --help).
std::optional<int> parseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const Option* opt = nullptr;
    for (const Option& o : kOptions)
      if (arg == o.name) opt = &o;
    if (!opt) {
      std::fprintf(stderr, "qv64k-sim: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
    std::string_view value;
    if (opt->takesValue) {
      if (i + 1 >= argc) return fail(std::string(arg) + " needs a value");
      // The next argument is taken as it stands, even with a leading dash; that is what lets
      // "--true-value -12" work.
      value = argv[++i];
    }
    if (!opt->take(value, a)) return fail(std::string(arg) + ": " + opt->wrong);
    // Help and version end the run at once: options after them are not looked at, but a wrong
    // option before them has already failed.
    if (a.help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a.version) {
      std::puts("qv64k-sim " QV64K_VERSION);
      return 0;
    }
  }
  // Conflicts are checked only after the last option, so the result does not depend on their
  // order.
  if (!a.linkPath.empty() && !a.devicePath.empty()) return fail("--link and --device exclude each other");
  if (a.tcp && (!a.linkPath.empty() || !a.devicePath.empty()))
    return fail("--tcp/--mbtcp and --link/--device exclude each other");
  if (a.staleEvery && !(a.tcp && a.tcp->mode == sim::TcpEndpoint::Mode::ModbusTcp))
    return fail("--mbtcp-stale needs --mbtcp");
  if (a.dropEvery && !a.tcp) return fail("--tcp-drop needs --tcp or --mbtcp");
  if (a.tcp) {
    a.tcp->staleEvery = a.staleEvery;
    a.tcp->dropEvery = a.dropEvery;
  }
  return std::nullopt;
}

// The modules of the line: the stations asked for, each with its entry of the
// state file; without stations, the modules the file holds (or one at 1).
// Entries of the file that are not on the line go to `others`.
bool composeBus(const Args& a, std::vector<sim::StateEntry>& bus, std::vector<sim::StateEntry>& others,
                std::string& error) {
  std::vector<sim::StateEntry> file;
  // Only LoadResult::Error stops the start; after the other results the entries read so far,
  // perhaps none, are used.
  if (!a.statePath.empty() && sim::loadBusState(a.statePath, file, error) == sim::LoadResult::Error) return false;
  if (a.stations.empty()) {
    bus = file;
    if (bus.empty()) bus.emplace_back();
  } else {
    std::vector<uint16_t> stations = a.stations;
    // Sorting brings equal stations together, so comparing neighbours finds duplicates: 5, 1, 5
    // becomes 1, 5, 5. It also makes the first round below the lowest station, which takes over a
    // file without sections.
    std::sort(stations.begin(), stations.end());
    for (size_t i = 1; i < stations.size(); ++i)
      if (stations[i] == stations[i - 1]) {
        error = "station " + std::to_string(stations[i]) + " given twice";
        return false;
      }
    // A file of one module without sections belongs to the first station.
    const bool single = file.size() == 1 && file[0].slot == 0;
    for (uint16_t st : stations) {
      sim::StateEntry e{st, {}};
      if (single && bus.empty()) {
        e.settings = file[0].settings;
        // Emptied so that the entry is neither matched again nor handed on to `others`.
        file.clear();
      }
      for (auto it = file.begin(); it != file.end(); ++it)
        if (it->slot == st) {
          e.settings = it->settings;
          // What is left in `file` after all stations are served is what goes to `others`, so a
          // used entry must be removed. The break is needed too, because erase makes the iterator
          // invalid.
          file.erase(it);
          break;
        }
      // The command line wins over the stored settings.
      e.settings.comm.station = st;
      bus.push_back(e);
    }
    others = file;
  }
  for (sim::StateEntry& e : bus) {
    // Slot 0 marks an entry without a station of its own in the file; it gets the one in its
    // settings. The checks below and main compare slots, so this has to come first.
    if (e.slot == 0) e.slot = e.settings.comm.station;
    // Speed, stop bits and parity from the command line go to every module, since they share one
    // line.
    if (a.speedCode) e.settings.comm.speedCode = *a.speedCode;
    if (a.stopCode) e.settings.comm.stopCode = *a.stopCode;
    if (a.parityCode) e.settings.comm.parityCode = *a.parityCode;
  }
  // The first module is the lowest station: on a device it holds the line.
  std::sort(bus.begin(), bus.end(), [](const auto& x, const auto& y) { return x.slot < y.slot; });
  // From here on each @S is checked against the finished bus. parseArgs could not do this, because
  // without --station the modules come from the state file.
  for (const OpenSensor& o : a.openSensors)
    if (o.station != 0 && std::none_of(bus.begin(), bus.end(), [&](const auto& e) { return e.slot == o.station; })) {
      // The channel counts from 0 inside, so 1 is added to show the number the user typed.
      error = "--open-sensor " + std::to_string(o.channel + 1) + "@" + std::to_string(o.station) +
              ": no module at station " + std::to_string(o.station);
      return false;
    }
  // The lambda takes a copy through st = st, since older C++ standards do not let a lambda capture
  // a structured binding directly.
  for (const auto& [st, edit] : a.stationFaults)
    if (std::none_of(bus.begin(), bus.end(), [&, st = st](const auto& e) { return e.slot == st; })) {
      error = "fault @" + std::to_string(st) + ": no module at station " + std::to_string(st);
      return false;
    }
  // Station 0 is never absent: it means every module.
  const auto absent = [&](uint16_t st) {
    return st != 0 && std::none_of(bus.begin(), bus.end(), [&](const auto& e) { return e.slot == st; });
  };
  for (const auto& r : a.ramps)
    if (absent(r.station)) {
      error = "--ramp @" + std::to_string(r.station) + ": no module at station " + std::to_string(r.station);
      return false;
    }
  for (const auto& st : a.steps)
    if (absent(st.station)) {
      error = "--step @" + std::to_string(st.station) + ": no module at station " + std::to_string(st.station);
      return false;
    }
  for (const StationOutage& o : a.outages)
    if (o.station != 0 && std::none_of(bus.begin(), bus.end(), [&](const auto& e) { return e.slot == o.station; })) {
      error = "--outage @" + std::to_string(o.station) + ": no module at station " + std::to_string(o.station);
      return false;
    }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering brings each line out at once even when stdout is a pipe or a file. Otherwise a
  // script that waits for the pty path could wait until the buffer is full.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  Args args;
  if (const auto rc = parseArgs(argc, argv, args)) return *rc;

  std::string err;
  std::vector<sim::StateEntry> bus, others;
  if (!composeBus(args, bus, others, err)) return fail(err);

  // One number feeds both the loop and the modules, so --seed fixes the random choices of the
  // whole program; without it each run draws a new one.
  const uint32_t seed = args.seed ? *args.seed : std::random_device{}();
  sim::LoopOptions& loopOptions = args.loop;
  loopOptions.seed = seed;
  loopOptions.statePath = args.statePath;
  loopOptions.otherState = others;
  // The first fault for a station starts from a copy of the common plan, and later ones edit the
  // same copy. By now all options are read, so the copy holds every common fault.
  for (const auto& [st, edit] : args.stationFaults) {
    auto it = loopOptions.stationFaults.find(st);
    if (it == loopOptions.stationFaults.end()) it = loopOptions.stationFaults.emplace(st, loopOptions.faults).first;
    edit(it->second);
  }
  if (!args.quiet) loopOptions.log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };

  std::unique_ptr<sim::Endpoint> endpoint;
  // parseArgs has already refused TCP together with a device or link, so the order of these tests
  // hides no conflict. A device is opened with the settings of bus[0], the lowest station, even if
  // the state file holds others for the rest.
  if (args.tcp) endpoint = sim::TcpEndpoint::listen(*args.tcp, err);
  else if (!args.devicePath.empty()) endpoint = sim::DeviceEndpoint::open(args.devicePath, bus[0].settings.comm, err);
  else endpoint = sim::PtyEndpoint::create(args.linkPath, err);
  if (!endpoint) return fail(err);

  std::vector<std::unique_ptr<sim::VirtualModule>> modules;
  std::vector<sim::BusMember> members;
  for (size_t i = 0; i < bus.size(); ++i) {
    sim::VirtualModule::Options o;
    o.model = args.model;
    // The index follows station order, so adding a lower station moves the modules after it to
    // other seeds, even with the same --seed.
    o.seed = sim::memberSeed(seed, i);
    o.trueTenths = args.trueTenths;
    for (const OpenSensor& s : args.openSensors)
      if (s.station == 0 || s.station == bus[i].slot) o.openSensors.set(s.channel);
    // There is one outage per module, so of several that match, the last on the command line
    // counts. Open sensors, ramps and steps add up instead.
    for (const StationOutage& s : args.outages)
      if (s.station == 0 || s.station == bus[i].slot) o.outage = s.outage;
    for (const auto& r : args.ramps)
      if (r.station == 0 || r.station == bus[i].slot) o.ramps.push_back(r.move);
    for (const auto& st : args.steps)
      if (st.station == 0 || st.station == bus[i].slot) o.steps.push_back(st.move);
    // Each module has its own heap allocation, so the raw pointers in `members` stay valid while
    // the vector grows. The last argument is the present time in milliseconds.
    modules.push_back(std::make_unique<sim::VirtualModule>(bus[i].settings, o, sim::SlaveLoop::nowUs() / 1000));
    members.push_back({bus[i].slot, modules.back().get()});
  }
  // Declared after the endpoint and the modules, so it is destroyed before them and they outlive
  // it.
  sim::SlaveLoop loop(*endpoint, std::move(members), loopOptions);
  // Saving once before the loop runs makes a state file that cannot be written stop the program at
  // the start, not in the middle of a session.
  if (!args.statePath.empty() && !loop.saveState(err)) return fail(err);
  g_loop = &loop;

  // The flags stay zero, without SA_RESTART, so a blocking system call that the signal interrupts
  // can return with EINTR instead of starting again.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Without this, writing to a connection or pipe whose reader is gone would end the process; now
  // the write fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);

  for (const auto& m : modules)
    std::printf("qv64k-sim: %s on %s, %s, identifier %u, pacing %s\n", sim::modelName(args.model),
                endpoint->describe().c_str(), sim::describe(m->settings().comm).c_str(), unsigned{m->randomId()},
                loopOptions.pacing ? "on" : "off");
  // The cast gives null for the other kinds of endpoint, so only the line that fits is printed.
  if (auto* pty = dynamic_cast<sim::PtyEndpoint*>(endpoint.get()))
    std::printf("qv64k-sim: pty %s\n", pty->slavePath().c_str());
  if (auto* tcp = dynamic_cast<sim::TcpEndpoint*>(endpoint.get()))
    std::printf("qv64k-sim: listening on %s\n", tcp->describe().c_str());

  const int rc = loop.run();
  // Cleared before the loop is destroyed at the end of main, so a late signal cannot reach a dead
  // object.
  g_loop = nullptr;
  std::printf("qv64k-sim: %llu requests, %llu replies\n", static_cast<unsigned long long>(loop.requests()),
              static_cast<unsigned long long>(loop.replies()));
  return rc;
}
