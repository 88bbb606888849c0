/*
 * Reads several stations of one line through a module::BusPoller and prints what they say: once,
 * as a running CSV log, or as a table that is redrawn. The commands share one course: parse
 * stations and timing, where -1 means go on and another value is the exit code, then open the
 * port, then poll. log and watch run cycles on a fixed time grid kept by waitNext and end with the
 * link statistics. A station that fails is reported and polling goes on; a port error ends the
 * command.
 */
#include "cli/BusCommands.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/JsonValues.h"
#include "cli/TextInput.h"
#include "module/BusPoller.h"
#include "module/CsvLog.h"
#include "module/LocalTime.h"
#include "module/StationList.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;

namespace {

// interrupted is a pointer that may be null, in which case the run cannot be stopped this way.
bool stopped(Context& c) { return c.env.interrupted && c.env.interrupted->load(); }

// The stations of --stations (or --station alone); -1 to go on, else the
// exit code.
int parseStations(Context& c, std::vector<int>& out) {
  if (auto r = c.parseBus(); !r.ok()) return c.usage(r.error().message);
  if (!c.args.stations) {
    if (c.bus.station == 0)
      return c.usage("--station 0 reaches every module and none may answer: give stations 1..247");
    out = {c.bus.station};
    return -1;
  }
  std::string error;
  auto list = module::parseStationList(*c.args.stations, error);
  if (!list) return c.usage("--stations " + error);
  out = *list;
  return -1;
}

// Polling options: no retries unless asked, the back-off is the retry.
void busOptions(Context& c, modbus::RtuMaster& master) {
  // A copy is changed, so c.bus.options itself keeps the retries it was parsed with.
  modbus::MasterOptions o = c.bus.options;
  if (!c.bus.retriesGiven) o.retries = 0;
  master.setOptions(o);
}

// --period, --count, --duration as log and watch take them.
struct Timing {
  int64_t periodUs = 1'000'000;
  std::optional<int64_t> count, durationUs;
};

int parseTiming(Context& c, Timing& t) {
  if (c.args.period) {
    // The factor 1e6 turns seconds into microseconds, and the bounds are in microseconds too:
    // "0.05" gives 50'000, the smallest period taken.
    const auto v = parseRounded(*c.args.period, 1e6, 50'000, 86'400'000'000LL);
    if (!v) return c.usage("--period " + *c.args.period + ": seconds 0.05..86400");
    t.periodUs = *v;
  }
  if (c.args.count && c.args.duration) return c.usage("--count and --duration exclude each other");
  if (c.args.count) {
    t.count = parseInteger(*c.args.count, 1, 1'000'000'000);
    if (!t.count) return c.usage("--count " + *c.args.count + ": 1..1000000000");
  }
  if (c.args.duration) {
    t.durationUs = parseRounded(*c.args.duration, 1e6, 1, 1'000'000'000'000'000LL);
    if (!t.durationUs) return c.usage("--duration " + *c.args.duration + ": seconds, more than 0");
  }
  return -1;
}

// Waits until the next cycle on the period's grid (readings a slow cycle
// made late are skipped, not crowded in); false when the run is over.
bool waitNext(Context& c, const Timing& t, int64_t start, int64_t& next) {
  modbus::LineClock& clock = c.env.clock;
  // next stays a whole number of periods after start, so delays do not add up. With a period of 1
  // s and a first cycle that took 2.3 s, next goes from 0 to 1 s and the loop below moves it to 3
  // s; the readings due at 1 s and 2 s are dropped.
  next += t.periodUs;
  int64_t now = clock.nowUs();
  while (next <= now) next += t.periodUs;
  while ((now = clock.nowUs()) < next) {
    if (stopped(c) || (t.durationUs && now - start >= *t.durationUs)) return false;
    // One sleep to the next cycle: Ctrl-C ends it early on POSIX; at most a
    // second bounds its delay elsewhere.
    clock.waitUs(std::min<int64_t>(next - now, 1'000'000));
  }
  // Asked once more because the interrupt or the end of the duration may have come during the last
  // sleep.
  return !stopped(c) && !(t.durationUs && clock.nowUs() - start >= *t.durationUs);
}

// Link statistics of each station and of the line, on stderr.
void printStatistics(Context& c, const module::BusPoller& p) {
  for (const module::StationLink& l : p.links())
    c.env.err << "station " << l.station << ": " << modbus::summary(l.stats) << '\n';
  c.env.err << "link statistics: " << modbus::summary(p.lineStats()) << '\n' << std::flush;
}

std::string clockText(std::chrono::system_clock::time_point t) {
  // "HH:MM:SS" of the ISO time stamp.
  const std::string iso = module::isoTime(t);
  // "2027-01-03T08:15:30" gives "08:15:30": the 8 characters after the T, without whatever follows
  // the seconds.
  const auto tpos = iso.find('T');
  return tpos == std::string::npos ? iso : iso.substr(tpos + 1, 8);
}

std::string failureText(const modbus::Error& e) {
  if (e.status == Status::Exception) {
    char code[8];
    // The mask keeps the code to two hex digits, so it fits the buffer: code 2 is shown as
    // "exception 02".
    std::snprintf(code, sizeof code, "%02X", e.exceptionCode & 0xFF);
    return std::string("exception ") + code;
  }
  return modbus::statusText(e.status);
}

}  // namespace

int readTempStations(Context& c) {
  std::vector<int> stations;
  if (int e = parseStations(c, stations); e >= 0) return e;
  std::optional<int> ch;
  if (c.args.ch) {
    const auto n = parseInteger(*c.args.ch, 1, module::kChannels);
    if (!n) return c.usage("--ch " + *c.args.ch + ": a channel 1..16");
    // Kept from 0 as an index into temps; the JSON row adds the 1 back.
    ch = static_cast<int>(*n) - 1;
  }
  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  module::BusPoller poller(**m, c.env.clock, stations);
  // The callback lets an interrupt end the cycle early; the readings it returned by then are still
  // printed.
  const auto readings = poller.runCycle([&] { return stopped(c); });
  int result = kExitDone;
  json rows = json::array();
  for (const module::StationReading& r : readings) {
    if (!r.ok()) {
      // The stations share the port, so nothing more can be expected from the rest.
      if (r.error.status == Status::PortError) return c.fail(r.error);
      c.env.err << "qv64k-cli: station " << r.station << ": " << modbus::describe(r.error) << '\n' << std::flush;
      if (result == kExitDone) result = exitCodeOf(r.error.status);
      if (c.args.json) rows.push_back({{"station", r.station}, {"error", modbus::describe(r.error)}});
      continue;
    }
    if (c.args.json) {
      if (ch) {
        rows.push_back({{"station", r.station}, {"ch", *ch + 1}, {"temperature", temperatureJson(r.temps[*ch])}});
      } else {
        json list = json::array();
        for (const auto& t : r.temps) list.push_back(temperatureJson(t));
        rows.push_back({{"station", r.station}, {"temperatures", list}});
      }
      continue;
    }
    c.env.out << r.station;
    if (ch) {
      c.env.out << '\t' << r.temps[*ch].text();
    } else {
      for (const auto& t : r.temps) c.env.out << '\t' << t.text();
    }
    c.env.out << '\n' << std::flush;
  }
  if (c.args.json) c.env.out << rows.dump(2) << '\n' << std::flush;
  return result;
}

int logStations(Context& c) {
  std::vector<int> stations;
  if (int e = parseStations(c, stations); e >= 0) return e;
  Timing timing;
  if (int e = parseTiming(c, timing); e >= 0) return e;
  // A file keeps whole rows only (module::CsvLogFile); stdout gets the rows
  // as they come.
  std::unique_ptr<module::CsvLogFile> file;
  // Opened before the port, so a log file that cannot be opened ends the command before anything
  // is sent.
  if (c.args.out) {
    auto f = module::CsvLogFile::open(*c.args.out);
    if (!f.ok()) return c.fail(f.error());
    file = std::move(f.value());
  }
  auto emit = [&](const std::string& row) -> modbus::Result<void> {
    if (file) return file->append(row);
    c.env.out << row << '\n' << std::flush;
    // The stream is tested after the flush, since a full disk or a closed pipe may show only then.
    if (!c.env.out) return modbus::makeError(Status::FileError, "output: write failed");
    return modbus::success();
  };
  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  busOptions(c, **m);
  module::BusPoller poller(**m, c.env.clock, stations);

  // Only for stdout; with a file the header is left to CsvLogFile, which appends to what is there.
  if (!file) c.env.out << module::csvHeader() << '\n' << std::flush;
  modbus::LineClock& clock = c.env.clock;
  const int64_t start = clock.nowUs();
  int64_t next = start;
  uint64_t good = 0;
  modbus::Error last;
  int result = kExitDone;
  while (!stopped(c) && !(timing.durationUs && clock.nowUs() - start >= *timing.durationUs)) {
    // Each row as its reading comes, stamped with its own time.
    const std::vector<int> due = poller.beginCycle();
    for (int st : due) {
      if (stopped(c)) break;
      const module::StationReading r = poller.poll(st);
      const module::LocalStamp time = module::localStampMs(c.env.wallClock());
      if (auto w = emit(r.ok() ? module::csvRow(time, r.station, r.temps, r.enabled)
                               : module::csvFailedRow(time, r.station, r.error));
          !w.ok()) {
        c.fail(w.error());
        // The exit code is set here and not taken from c.fail, so a failed row ends the log with
        // kExitFile whatever the status of the error.
        result = kExitFile;
        break;
      }
      if (r.ok()) {
        ++good;
        continue;
      }
      last = r.error;
      if (r.error.status == Status::PortError) {
        result = c.fail(last);
        break;
      }
      c.env.err << "qv64k-cli: station " << r.station << ": " << modbus::describe(last) << '\n' << std::flush;
    }
    // The breaks above leave only the loop over the stations; this one ends the log.
    if (result != kExitDone) break;
    if (timing.count && poller.cycles() >= static_cast<uint64_t>(*timing.count)) break;
    if (!waitNext(c, timing, start, next)) break;
  }
  printStatistics(c, poller);
  // Some good rows make the log a success even when others failed. Only when not one reading came
  // through does the exit code tell of it, by the last error.
  if (result == kExitDone && good == 0 && last.status != Status::Ok) result = exitCodeOf(last.status);
  return result;
}

// Keeps the last word of each station in rows and draws them all after every cycle, so a station
// that was not polled in this one keeps its line. Failing stations show in the table but leave the
// exit code alone; only a port error changes it.
int watch(Context& c) {
  std::vector<int> stations;
  if (int e = parseStations(c, stations); e >= 0) return e;
  Timing timing;
  if (int e = parseTiming(c, timing); e >= 0) return e;
  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  busOptions(c, **m);
  module::Backoff backoff;
  backoff.enablesEveryUs = 60'000'000;  // a channel switched off shows as such within a minute
  module::BusPoller poller(**m, c.env.clock, stations, backoff);

  // What each station said last, and since when it has been failing.
  struct Row {
    // Empty until the first good reading, and kept through later failures.
    std::optional<std::array<module::Temperature, module::kChannels>> temps;
    std::array<bool, module::kChannels> enabled{};
    std::optional<std::chrono::system_clock::time_point> failingSince;
    modbus::Error error;
  };
  std::map<int, Row> rows;
  // A switched-off channel's register is no reading.
  auto valueText = [](const Row& r, int ch) {
    // temps is dereferenced unchecked, so callers must have seen that it holds a value.
    return r.enabled[static_cast<size_t>(ch)] ? (*r.temps)[static_cast<size_t>(ch)].text() : std::string("off");
  };
  const bool live = c.env.outIsTerminal;
  // Lines the previous table took, 0 before the first one.
  size_t drawn = 0;
  auto stateOf = [&](int st, const Row& r) -> std::string {
    const module::StationLink* l = poller.link(st);
    if (!l || l->state == module::StationState::Unknown) return "-";
    if (l->state == module::StationState::Ok) return "ok";
    std::string s = failureText(r.error);
    if (r.failingSince) s += " since " + clockText(*r.failingSince);
    return s;
  };
  auto draw = [&] {
    // The whole picture is built here and written in one go, so the terminal does not show a table
    // half drawn.
    std::ostringstream o;
    if (live) {
      // Moves the cursor up to the heading of the last table, which is then overwritten. Each line
      // is cleared first (ESC[2K), or the end of a longer old text would remain.
      if (drawn) o << "\x1b[" << drawn << "A";
      char head[16];
      o << "\r\x1b[2K" << "st  state                 ";
      for (int ch = 1; ch <= module::kChannels; ++ch) {
        std::snprintf(head, sizeof head, "%7s", ("CH" + std::to_string(ch)).c_str());
        o << head;
      }
      o << '\n';
      for (int st : stations) {
        const Row& r = rows[st];
        char lead[64];
        // 3 + 1 + 22 = 26 columns. A longer state is cut at 22, and the heading above must be as
        // wide, or the channels no longer stand under their names.
        std::snprintf(lead, sizeof lead, "%-3d %-22.22s", st, stateOf(st, r).c_str());
        o << "\r\x1b[2K" << lead;
        const module::StationLink* l = poller.link(st);
        // Old values of a station that fails now are not shown as if they were current: its cells
        // read "--".
        const bool fresh = l && l->state == module::StationState::Ok && r.temps;
        for (int ch = 0; ch < module::kChannels; ++ch) {
          char cell[16];
          // The temporary string lives until the end of this call; its c_str() must not be stored
          // in a variable first.
          std::snprintf(cell, sizeof cell, "%7s", fresh ? valueText(r, ch).c_str() : "--");
          o << cell;
        }
        o << '\n';
      }
      // One line of heading and one per station: three stations make the next draw go up by 4.
      drawn = stations.size() + 1;
    } else {
      o << module::isoTimeMs(c.env.wallClock());
      for (int st : stations) {
        const Row& r = rows[st];
        const module::StationLink* l = poller.link(st);
        o << " | " << st << ": ";
        if (l && l->state == module::StationState::Ok && r.temps) {
          for (int ch = 0; ch < module::kChannels; ++ch) o << (ch ? " " : "") << valueText(r, ch);
        } else {
          o << stateOf(st, r);
        }
      }
      o << '\n';
    }
    c.env.out << o.str() << std::flush;
  };

  modbus::LineClock& clock = c.env.clock;
  const int64_t start = clock.nowUs();
  int64_t next = start;
  int result = kExitDone;
  while (!stopped(c) && !(timing.durationUs && clock.nowUs() - start >= *timing.durationUs)) {
    for (const module::StationReading& r : poller.runCycle([&] { return stopped(c); })) {
      Row& row = rows[r.station];
      if (r.ok()) {
        row.temps = r.temps;
        row.enabled = r.enabled;
        row.failingSince.reset();
        continue;
      }
      if (r.error.status == Status::PortError) {
        result = c.fail(r.error);
        break;
      }
      row.error = r.error;
      // Set by the first failure only and cleared by a good reading, so it tells when the present
      // run of failures began.
      if (!row.failingSince) row.failingSince = c.env.wallClock();
    }
    if (result != kExitDone) break;
    draw();
    if (timing.count && poller.cycles() >= static_cast<uint64_t>(*timing.count)) break;
    if (!waitNext(c, timing, start, next)) break;
  }
  printStatistics(c, poller);
  return result;
}

}  // namespace cli::commands
