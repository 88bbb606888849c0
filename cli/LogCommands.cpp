// log and watch: readings on the period's grid, as CSV rows (one station,
// or several of one line through module/BusPoller.h) or as a live table.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>

#include "cli/AlarmRun.h"
#include "cli/Commands.h"
#include "cli/Lines.h"
#include "cli/TextInput.h"
#include "module/BusPoller.h"
#include "module/CsvLog.h"
#include "module/LocalTime.h"
#include "module/ModuleClient.h"
#include "texts/Columns.h"

namespace cli::commands {

using modbus::Status;

namespace {

// Polling options: no retries unless asked, the back-off is the retry.
void busOptions(Context& c, modbus::RtuMaster& master) {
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
    const auto v = parseRounded(*c.args.period, 1e6, 50'000, 86'400'000'000LL);
    if (!v) return c.usage(c.say("--period %1: seconds 0.05..86400", *c.args.period));
    t.periodUs = *v;
  }
  if (c.args.count && c.args.duration) return c.usage(c.say("--count and --duration exclude each other"));
  if (c.args.count) {
    t.count = parseInteger(*c.args.count, 1, 1'000'000'000);
    if (!t.count) return c.usage(c.say("--count %1: 1..1000000000", *c.args.count));
  }
  if (c.args.duration) {
    t.durationUs = parseRounded(*c.args.duration, 1e6, 1, 1'000'000'000'000'000LL);
    if (!t.durationUs) return c.usage(c.say("--duration %1: seconds, more than 0", *c.args.duration));
  }
  return -1;
}

// Waits until the next cycle on the period's grid (readings a slow cycle
// made late are skipped, not crowded in); false when the run is over.
bool waitNext(Context& c, const Timing& t, int64_t start, int64_t& next) {
  modbus::LineClock& clock = c.env.clock;
  next += t.periodUs;
  int64_t now = clock.nowUs();
  while (next <= now) next += t.periodUs;
  while ((now = clock.nowUs()) < next) {
    if (stopped(c) || (t.durationUs && now - start >= *t.durationUs)) return false;
    // One sleep to the next cycle: Ctrl-C ends it early on POSIX; at most a
    // second bounds its delay elsewhere.
    clock.waitUs(std::min<int64_t>(next - now, 1'000'000));
  }
  return !stopped(c) && !(t.durationUs && clock.nowUs() - start >= *t.durationUs);
}

// Link statistics of each station, on stderr.
void printStationStatistics(Context& c, const module::BusPoller& p) {
  for (const module::StationLink& l : p.links())
    c.env.err << c.say("station %1: %2", l.station, statisticsText(c, l.stats)) << '\n';
}

// The same and the line's.
void printStatistics(Context& c, const module::BusPoller& p) {
  printStationStatistics(c, p);
  c.env.err << c.say("link statistics: %1", statisticsText(c, p.lineStats())) << '\n' << std::flush;
}

std::string clockText(std::chrono::system_clock::time_point t) {
  // "HH:MM:SS" of the ISO time stamp.
  const std::string iso = module::isoTime(t);
  const auto tpos = iso.find('T');
  return tpos == std::string::npos ? iso : iso.substr(tpos + 1, 8);
}

std::string failureText(const Context& c, const modbus::Error& e) {
  if (e.status == Status::Exception) {
    char code[8];
    std::snprintf(code, sizeof code, "%02X", e.exceptionCode & 0xFF);
    return c.say("exception %1", std::string(code));
  }
  return c.lang == texts::Language::Chinese ? modbus::statusTextChinese(e.status) : modbus::statusText(e.status);
}

// The end of a log on stderr: "log: 6 rows, 4 failed readings (no answer 3,
// bad crc 1)" and the link statistics.
void printLogSummary(Context& c, int64_t rows, int64_t failed, const std::map<std::string, int64_t>& failures,
                     const modbus::LinkStats& stats) {
  std::string s = c.say("log: %1, %2", rows == 1 ? c.say("%1 row", rows) : c.say("%1 rows", rows),
                        failed == 1 ? c.say("%1 failed reading", failed) : c.say("%1 failed readings", failed));
  if (!failures.empty()) {
    std::string by;
    for (const auto& [status, n] : failures) by += (by.empty() ? "" : ", ") + status + " " + std::to_string(n);
    s = c.say("%1 (%2)", s, by);
  }
  c.endProgress();
  c.env.err << s << '\n' << c.say("link statistics: %1", statisticsText(c, stats)) << '\n' << std::flush;
}

// watch's table on a terminal: as many channels on a line as the width
// takes (after the station's 4 columns), spread evenly over the fewest
// lines, so that 80 columns give 8 and 8, 160 all 16 on one.
constexpr int kLeadWidth = 4;
// " -3276.8", the widest a register gives; with alarms one more for the
// mark ("-3276.8!").
constexpr int kCellWidth = 8, kMarkedCellWidth = 9;

struct WatchLayout {
  int perLine = module::kChannels;
  int linesPerStation = 1;
};

WatchLayout watchLayout(int width, int cellWidth) {
  const int fits = std::max(1, (width - kLeadWidth) / cellWidth);
  WatchLayout l;
  l.linesPerStation = (module::kChannels + fits - 1) / fits;
  l.perLine = (module::kChannels + l.linesPerStation - 1) / l.linesPerStation;
  return l;
}

// Right-aligned by the columns it takes (a Chinese word two each), with
// at least one space before it.
std::string cellText(const std::string& text, int cellWidth) {
  const auto w = static_cast<size_t>(cellWidth);
  return texts::columns(text) >= w ? " " + text : texts::padLeft(text, w);
}

}  // namespace

int log(Context& c) {
  if (c.args.ports.size() > 1 && c.args.events)
    return c.usage(c.say("--events takes the events of one line: give each line a log of its own"));
  if (c.args.ports.size() > 1) return lines::onEveryLine(c, log, lines::Merge::Csv, false);
  return logStations(c);
}

// One path for one station and several: the poller's readings, enables and
// types give every row, so off, fault and units mean the same in both.
int logStations(Context& c) {
  std::vector<int> stations;
  if (int e = parseStations(c, stations); e >= 0) return e;
  Timing timing;
  if (int e = parseTiming(c, timing); e >= 0) return e;
  std::unique_ptr<AlarmRun> alarm;
  if (int e = openAlarms(c, stations, timing.periodUs, true, alarm); e >= 0) return e;
  // Events go to the event log as they happen, else to stderr.
  auto noteEvents = [&](const std::vector<alarms::AlarmEvent>& events) -> modbus::Result<void> {
    if (alarm->log()) return alarm->log()->append(events);
    for (const alarms::AlarmEvent& e : events) c.env.err << c.say("alarm: %1", eventText(c, e)) << '\n' << std::flush;
    return modbus::success();
  };
  // A file keeps whole rows only (module::CsvLogFile); stdout gets the rows
  // as they come. The file is checked before anything is sent, opened once
  // the sensor types give the header its units.
  std::unique_ptr<module::CsvLogFile> file;
  if (c.args.out)
    if (auto ok = module::CsvLogFile::check(*c.args.out); !ok.ok()) return c.fail(ok.error());
  auto emit = [&](const std::string& row) -> modbus::Result<void> {
    if (file) return file->append(row);
    c.env.out << row << '\n' << std::flush;
    if (!c.env.out) return modbus::makeError(Status::FileError, c.say("output: write failed"));
    return modbus::success();
  };
  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  // One station keeps its retries; on a bus the back-off is the retry.
  if (stations.size() > 1) busOptions(c, **m);
  module::LineRecovery recovery;
  recovery.reopen = !c.args.stopOnPortError;
  module::BusPoller poller(**m, c.env.clock, stations, module::Backoff{}, recovery);

  // The header goes out after the first cycle, whose readings brought the
  // sensor types: a channel's unit where every station that answered
  // agrees on it. Its rows wait for it (each with its own time).
  std::vector<std::string> firstRows;
  bool headerOut = false;
  auto writeHeader = [&]() -> modbus::Result<void> {
    std::vector<std::array<uint16_t, module::kChannels>> types;
    for (const module::StationLink& l : poller.links())
      if (l.types) types.push_back(*l.types);
    const auto units = module::commonUnits(types);
    headerOut = true;
    if (c.args.out) {
      auto f = module::CsvLogFile::open(*c.args.out, module::csvHeader(units), c.args.bom);
      if (!f.ok()) return f.error();
      file = std::move(f.value());
    } else {
      c.env.out << (c.args.bom ? "\xEF\xBB\xBF" : "") << module::csvHeader(units) << '\n' << std::flush;
    }
    for (const std::string& row : firstRows)
      if (auto w = emit(row); !w) return w;
    firstRows.clear();
    return modbus::success();
  };

  modbus::LineClock& clock = c.env.clock;
  const int64_t start = clock.nowUs();
  int64_t next = start;
  int64_t rows = 0, failed = 0, portFailed = 0;
  std::map<std::string, int64_t> failures;  // by status cell
  bool down = false;
  int result = kExitDone;
  while (!stopped(c) && !(timing.durationUs && clock.nowUs() - start >= *timing.durationUs)) {
    // Each row as its reading comes, stamped with its own time.
    const std::vector<int> due = poller.beginCycle();
    for (int st : due) {
      if (stopped(c)) break;
      const module::StationReading r = poller.poll(st);
      const module::LocalStamp time = module::localStampMs(c.env.wallClock());
      std::string row = r.ok() ? module::csvRow(time, r.station, r.temps, r.enabled)
                               : module::csvFailedRow(time, r.station, r.error);
      if (!headerOut) {
        firstRows.push_back(std::move(row));
      } else if (auto w = emit(row); !w.ok()) {
        result = failWrite(c, w.error());
        break;
      }
      ++rows;
      if (alarm)
        if (auto w = noteEvents(alarm->feed(r)); !w) {
          result = failWrite(c, w.error());
          break;
        }
      if (r.ok()) continue;
      ++failed;
      ++failures[module::csvStatus(r.error)];
      if (r.error.status != Status::PortError) {
        c.env.err << "qv64k-cli: " << aboutStation(c, r.station, r.error) << '\n' << std::flush;
        continue;
      }
      ++portFailed;
      if (!recovery.reopen) {
        result = c.fail(r.error);
        break;
      }
    }
    // The line's fall and return said once each, not on every row.
    if (poller.lineDown() && !down)
      c.env.err << "qv64k-cli: "
                << c.say("%1; logging on, the port is opened again after %2 s, then at most every %3 s",
                         c.describe(poller.lineError()), recovery.firstUs / 1'000'000, recovery.maxUs / 1'000'000)
                << '\n'
                << std::flush;
    else if (!poller.lineDown() && down)
      c.env.err << "qv64k-cli: " << c.say("the port is open again") << '\n' << std::flush;
    down = poller.lineDown();
    if (alarm && result == kExitDone)
      if (auto w = noteEvents(alarm->advance()); !w) result = failWrite(c, w.error());
    if (!headerOut && result == kExitDone)
      if (auto w = writeHeader(); !w) result = failWrite(c, w.error());
    if (result != kExitDone) break;
    if (timing.count && poller.cycles() >= static_cast<uint64_t>(*timing.count)) break;
    if (!waitNext(c, timing, start, next)) break;
  }
  // A run that ended inside its first cycle still leaves its header and rows.
  if (!headerOut)
    if (auto w = writeHeader(); !w && result == kExitDone) result = failWrite(c, w.error());
  if (stations.size() > 1) printStationStatistics(c, poller);
  printLogSummary(c, rows, failed, failures, poller.lineStats());
  // One rule for every log: a file that failed, else the port, else any
  // reading that failed.
  if (result == kExitDone && portFailed > 0) result = kExitPort;
  if (result == kExitDone && failed > 0) result = kExitNoAnswer;
  return result;
}

int watch(Context& c) {
  std::vector<int> stations;
  if (int e = parseStations(c, stations); e >= 0) return e;
  Timing timing;
  if (int e = parseTiming(c, timing); e >= 0) return e;
  std::unique_ptr<AlarmRun> alarm;
  if (int e = openAlarms(c, stations, timing.periodUs, false, alarm); e >= 0) return e;
  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  busOptions(c, **m);
  module::Backoff backoff;
  backoff.enablesEveryUs = 60'000'000;  // a channel switched off shows as such within a minute
  module::BusPoller poller(**m, c.env.clock, stations, backoff);

  // What each station said last, and since when it has been failing.
  struct Row {
    std::optional<std::array<module::Temperature, module::kChannels>> temps;
    std::array<bool, module::kChannels> enabled{};
    std::optional<std::chrono::system_clock::time_point> failingSince;
    modbus::Error error;
  };
  std::map<int, Row> rows;
  // A switched-off channel's register is no reading; one in alarm is
  // marked "!".
  auto valueText = [&alarm, &c](int st, const Row& r, int ch) {
    const module::Temperature& v = (*r.temps)[static_cast<size_t>(ch)];
    std::string t = !r.enabled[static_cast<size_t>(ch)] ? c.say("off") : v.fault() ? c.say("fault") : v.text();
    if (alarm)
      if (const auto a = alarm->engine().shown(st, ch + 1); a && a->active()) t += '!';
    return t;
  };
  // The latest events under the live table; off a terminal each is a line.
  constexpr size_t kShownEvents = 5;
  std::vector<std::string> recentEvents, newEvents;
  auto noteEvents = [&](const std::vector<alarms::AlarmEvent>& events) {
    for (const alarms::AlarmEvent& e : events) {
      newEvents.push_back(c.say("alarm: %1", eventText(c, e)));
      recentEvents.push_back(newEvents.back());
    }
    if (recentEvents.size() > kShownEvents)
      recentEvents.erase(recentEvents.begin(), recentEvents.end() - static_cast<std::ptrdiff_t>(kShownEvents));
  };
  const bool live = c.env.outIsTerminal;
  size_t drawn = 0;
  auto stateOf = [&](int st, const Row& r) -> std::string {
    const module::StationLink* l = poller.link(st);
    if (!l || l->state == module::StationState::Unknown) return "-";
    if (l->state == module::StationState::Ok) return c.say("ok");
    std::string s = failureText(c, r.error);
    if (r.failingSince) s = c.say("%1 since %2", s, clockText(*r.failingSince));
    return s;
  };
  auto draw = [&] {
    std::ostringstream o;
    if (live) {
      const int width = c.env.outColumns && c.env.outColumns() > 0 ? c.env.outColumns() : 80;
      const int cellWidth = alarm ? kMarkedCellWidth : kCellWidth;
      const WatchLayout layout = watchLayout(width, cellWidth);
      std::vector<std::string> table;
      table.push_back("qv64k-cli watch " + c.bus.portText + "  " + clockText(c.env.wallClock()));
      for (int part = 0; part < layout.linesPerStation; ++part) {
        std::string head = part == 0 ? texts::padRight(c.say("st"), kLeadWidth) : std::string(kLeadWidth, ' ');
        for (int ch = part * layout.perLine; ch < std::min((part + 1) * layout.perLine, module::kChannels); ++ch)
          head += cellText("CH" + std::to_string(ch + 1), cellWidth);
        table.push_back(head);
      }
      for (int st : stations) {
        const Row& r = rows[st];
        const module::StationLink* l = poller.link(st);
        const bool fresh = l && l->state == module::StationState::Ok && r.temps;
        char lead[8];
        std::snprintf(lead, sizeof lead, "%-3d ", st);
        // A station without fresh values says why on its first line.
        for (int part = 0; part < layout.linesPerStation; ++part) {
          std::string line = part == 0 ? lead : "    ";
          if (!fresh) {
            if (part == 0) line += stateOf(st, r);
          } else {
            for (int ch = part * layout.perLine; ch < std::min((part + 1) * layout.perLine, module::kChannels); ++ch)
              line += cellText(valueText(st, r, ch), cellWidth);
          }
          table.push_back(line);
        }
      }
      if (alarm) {
        size_t active = 0;
        for (const alarms::Alarm& a : alarm->engine().alarms()) active += a.active() ? 1 : 0;
        table.push_back(active == 1 ? c.say("%1 alarm active", active) : c.say("%1 alarms active", active));
        for (const std::string& e : recentEvents) table.push_back(e);
      }
      // Each line within the width, so that none wraps and the cursor
      // goes back up exactly as many lines as were drawn.
      if (drawn) o << "\x1b[" << drawn << "A";
      for (const std::string& line : table) o << "\r\x1b[2K" << texts::fitColumns(line, static_cast<size_t>(width)) << '\n';
      o << "\x1b[J";  // what a taller table before left below
      drawn = table.size();
    } else {
      for (const std::string& e : newEvents) o << e << '\n';
      o << module::isoTimeMs(c.env.wallClock());
      for (int st : stations) {
        const Row& r = rows[st];
        const module::StationLink* l = poller.link(st);
        o << " | " << st << ": ";
        if (l && l->state == module::StationState::Ok && r.temps) {
          for (int ch = 0; ch < module::kChannels; ++ch) o << (ch ? " " : "") << valueText(st, r, ch);
        } else {
          o << stateOf(st, r);
        }
      }
      o << '\n';
    }
    newEvents.clear();
    c.env.out << o.str() << std::flush;
  };

  modbus::LineClock& clock = c.env.clock;
  const int64_t start = clock.nowUs();
  int64_t next = start;
  int result = kExitDone;
  while (!stopped(c) && !(timing.durationUs && clock.nowUs() - start >= *timing.durationUs)) {
    for (const module::StationReading& r : poller.runCycle([&] { return stopped(c); })) {
      if (alarm) noteEvents(alarm->feed(r));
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
      if (!row.failingSince) row.failingSince = c.env.wallClock();
    }
    if (result != kExitDone) break;
    if (alarm) noteEvents(alarm->advance());
    draw();
    if (timing.count && poller.cycles() >= static_cast<uint64_t>(*timing.count)) break;
    if (!waitNext(c, timing, start, next)) break;
  }
  printStatistics(c, poller);
  return result;
}

}  // namespace cli::commands
