// doctor: why a line is slow or failing; listen: a bus that another master
// drives, heard without a byte sent.
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/SerialLayerFactory.h"
#include "cli/TextInput.h"
#include "codec/RegisterMap.h"
#include "diagnose/Doctor.h"
#include "diagnose/DoctorReport.h"
#include "diagnose/LatencyTimer.h"
#include "diagnose/Listener.h"
#include "module/CsvLog.h"
#include "module/LocalTime.h"
#include "module/StationSweep.h"
#include "platform/NetAddress.h"

namespace cli::commands {

using modbus::Status;

namespace {

// --seconds: `dflt` when not given (0: until Ctrl-C); -1 on a usage error.
int64_t secondsOption(Context& c, int64_t dflt, int& exitCode) {
  // A typed value cannot be 0, as the range starts at 1, so 0 reaches a caller only as its own
  // default. `exitCode` is written on an error alone; callers test for a negative result before
  // they use it.
  if (!c.args.seconds) return dflt;
  const auto s = parseInteger(*c.args.seconds, 1, 7 * 24 * 3600);
  if (!s) {
    exitCode = c.usage(c.say("--seconds %1: 1..604800", *c.args.seconds));
    return -1;
  }
  return *s;
}

// The device behind the port, for its latency timer: the path given, or
// what the port number stands for.
std::string deviceOf(Context& c) {
  // A network address has no local device node, so it gives an empty string and doctor then skips
  // the latency timer.
  if (c.bus.isPath) return platform::looksLikeNetAddress(c.bus.portText) ? std::string() : c.bus.portText;
  // The lister of the environment goes first when one is set, so a test can supply its own ports.
  const auto ports = c.env.listPorts ? c.env.listPorts(c.env.portSettings, c.env.devDir)
                                     : listPorts(c.env.portSettings, c.env.devDir);
  for (const platform::PortMapping& m : ports)
    if (m.port == c.bus.portNumber) return m.device;
  // A port number without a mapping is no error: the diagnosis goes on without a latency timer.
  return {};
}

// The stations that answer a quick scan of --from..--to (learned time-out,
// silence not asked again).
std::vector<int> quickScan(Context& c, modbus::RtuMaster& master, int from, int to) {
  // Works on a copy of the options, so that `c.bus.options` stays as the user gave it and can be
  // put back after the scan.
  modbus::MasterOptions options = c.bus.options;
  // A --timeout from the user is kept as it is; only without one may the sweep learn a shorter
  // wait.
  options.learnTimeOut = !c.bus.timeoutGiven;
  options.retryNoAnswer = false;
  master.setOptions(options);
  module::StationSweep sweep(master, c.env.clock, options.learnTimeOut);
  std::vector<int> found;
  for (int at = from; at <= to && !stopped(c); ++at) {
    c.progress(c.say("doctor: looking for stations, %1 of %2", at, to));
    // One ask() may hand back several answers or none, so the station is taken from the answer and
    // not from `at`. An exception counts as found too: a module that refuses the read is still
    // there.
    for (auto& a : sweep.ask(at, at == to))
      if (a.registers.ok() || a.registers.status() == Status::Exception) found.push_back(a.station);
  }
  c.endProgress();
  // Must come before the caller polls: the diagnosis is to measure the line under the options of
  // the command, not under those of the scan.
  master.setOptions(c.bus.options);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// Settles every option before the port is opened, so a usage error sends nothing. Then it finds
// the stations, polls them into `record` for the given time, and lets analyse() judge the record
// together with the setup.
int doctor(Context& c) {
  if (const int r = checkBus(c); r >= 0) return r;
  int exitCode = -1;
  const int64_t seconds = secondsOption(c, 20, exitCode);
  if (seconds < 0) return exitCode;
  std::vector<int> stations;
  int from = 1, to = 247;
  // --stations, or --station alone: those; else whoever answers a scan.
  const bool given = c.args.stations || c.args.station;
  // With stations named, --from and --to are not looked at and no scan runs.
  if (given) {
    if (const int r = parseStations(c, stations); r >= 0) return r;
  } else if (const int r = c.stationRange(from, to); r >= 0) {
    return r;
  }
  const Opened o = openPort(c);
  if (!o.master) return o.exitCode;
  modbus::RtuMaster& master = *o.master;
  if (!given) {
    stations = quickScan(c, master, from, to);
    // Ctrl-C before the first station was found is an interrupt, not a silent line, so it is told
    // apart before the NoAnswer error. Stations found before a Ctrl-C are kept and go on to the
    // poll.
    if (stations.empty() && stopped(c)) return kExitInterrupted;
    if (stations.empty())
      return c.fail(modbus::makeError(Status::NoAnswer, c.say("no station answered at %1 (stations %2..%3)",
                                                                   lineText(c.bus.line), from, to)));
  }
  c.progress(c.say("doctor: %1 s on the line", seconds));
  diagnose::Recorder record;
  const int64_t startUs = c.env.clock.nowUs();
  diagnose::poll(master, c.env.clock, stations, seconds * 1'000'000, record, c.env.interrupted);
  c.endProgress();
  diagnose::DoctorSetup setup;
  setup.line = c.bus.line;
  setup.echoOption = c.bus.options.echo;
  // Rounded up to whole milliseconds, so a short time-out never shows as 0: 1200 us gives (1200 +
  // 999) / 1000 = 2 ms. Read after the poll, it is the value in force at its end.
  setup.timeoutMsInForce = static_cast<int>((master.firstByteTimeoutUs() + 999) / 1000);
  setup.stations = stations;
  // The time that really passed, since Ctrl-C can end the poll before `seconds` are over.
  setup.durationUs = c.env.clock.nowUs() - startUs;
  if (const std::string dev = deviceOf(c); !dev.empty()) setup.latencyTimer = diagnose::readLatencyTimer(dev, c.env.sysDir);
  const diagnose::Diagnosis d = diagnose::analyse(record, setup);
  if (c.args.json) printJson(c, diagnose::doctorJson(d));
  else c.env.out << diagnose::doctorText(d, c.lang) << std::flush;
  return kExitDone;
}

int listen(Context& c) {
  if (const int r = checkBus(c); r >= 0) return r;
  int exitCode = -1;
  const int64_t seconds = secondsOption(c, 0, exitCode);
  if (seconds < 0) return exitCode;
  std::ofstream pcap;
  if (c.args.pcap) {
    // Opened before the port, so a path that cannot be written ends the command before the line is
    // touched. An existing file is emptied.
    pcap.open(*c.args.pcap, std::ios::binary | std::ios::trunc);
    if (!pcap) return c.fail(modbus::makeError(Status::FileError, c.say("%1: cannot be written", *c.args.pcap)));
  }
  auto l = c.layer();
  if (!l.ok()) return c.fail(l.error());
  platform::SerialLayer& layer = **l;
  const int port = c.bus.portNumber;
  // Opened and set, never written: no modem lines, no flow control, no byte.
  if (const int r = layer.sio_open(port); r != 0)
    return c.fail(modbus::makeError(Status::PortError, c.say("%1 cannot be opened", c.portLabeled("COM" + std::to_string(port)))));
  // Declared only once sio_open has succeeded, so every return below closes the port, and a port
  // that failed to open is not closed. The layer belongs to the Context and outlives this guard.
  struct Closer {
    platform::SerialLayer& layer;
    int port;
    ~Closer() { layer.sio_close(port); }
  } closer{layer, port};
  if (layer.sio_ioctl(port, modbus::speedCodeOf(c.bus.line.baud), modbus::modeOf(c.bus.line)) != 0)
    return c.fail(modbus::makeError(Status::PortError, c.say("%1: line settings refused", c.portLabeled("COM" + std::to_string(port)))));

  // The two clocks are read once, side by side, and tie line time to wall time: an event at mono0
  // + 2,500,000 us is stamped wall0 + 2.5 s. A change of the system clock while listening does not
  // shift later stamps.
  const auto wall0 = c.env.wallClock();
  const int64_t mono0 = c.env.clock.nowUs();
  auto wallAt = [&](int64_t us) { return wall0 + std::chrono::microseconds(us - mono0); };
  diagnose::BusListener listener(c.bus.line, c.lang);
  if (pcap.is_open()) {
    // The file header goes in once, ahead of any frame record; onFrame stays unset without --pcap.
    const auto h = diagnose::pcapHeader();
    pcap.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    listener.onFrame = [&](const diagnose::HeardFrame& f) {
      const int64_t unixUs =
          std::chrono::duration_cast<std::chrono::microseconds>(wallAt(f.firstUs).time_since_epoch()).count();
      const auto rec = diagnose::pcapRecord(f.bytes, unixUs);
      pcap.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
    };
  }
  if (c.args.csv) c.env.out << module::csvHeader() << '\n' << std::flush;
  // Lines go out at once to a terminal, else at least every 0.2 s: a write
  // each transaction would cost more than hearing it.
  int64_t flushedUs = mono0;
  // `now` may be a reply's time, slightly older than the last flush; the difference is then
  // negative and the flush simply waits for a later call.
  auto flush = [&](int64_t now) {
    if (!c.env.outIsTerminal && now - flushedUs < 200'000) return;
    c.env.out << std::flush;
    flushedUs = now;
  };
  listener.onTransaction = [&](const diagnose::HeardTransaction& t) {
    const auto when = wallAt(t.replyUs);
    // Text output shows every transaction, CSV only temperature reads. A read without temperatures
    // still gets a row, with its outcome in place of the values.
    if (!c.args.csv) {
      c.env.out << module::isoTimeMs(when) << ' ' << t.text << '\n';
    } else if (t.temperatureRead) {
      const module::LocalStamp stamp = module::localStampMs(when);
      if (t.temperatures) c.env.out << module::csvRow(stamp, t.station, *t.temperatures, t.enabled) << '\n';
      else c.env.out << module::csvFailedRow(stamp, t.station, t.outcome) << '\n';
    }
    flush(t.replyUs);
  };

  // INT64_MAX stands for no end. The subtraction from it below is cut to 200,000 us at once, so
  // both cases share one loop.
  const int64_t endUs = seconds > 0 ? mono0 + seconds * 1'000'000 : INT64_MAX;
  // Bytes are taken in batches, not one wake-up each: a silence shows as a
  // read that finds nothing, and a batch of the frame silence cannot hide one.
  const int64_t batchUs = std::max<int64_t>(1000, modbus::frameGapUs(c.bus.line));
  uint8_t buf[4096];
  int result = kExitDone;
  for (;;) {
    const int n = layer.sio_read(port, buf, sizeof buf);
    // Taken after the read, so it is the time at which the bytes of this batch were in hand.
    const int64_t now = c.env.clock.nowUs();
    // Leaves by break and not by return, so that the listener is finished and the statistics are
    // still printed; `result` keeps the exit code of the error.
    if (n < 0) {
      result = c.fail(modbus::makeError(Status::PortError, c.say("%1: read failed", c.portLabeled("COM" + std::to_string(port)))));
      break;
    }
    if (n > 0) {
      listener.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)), now);
      // A line that never falls silent still ends at its time and on Ctrl-C.
      if (now >= endUs || stopped(c)) break;
      // A full buffer means more may be waiting, so it is read again at once; otherwise bytes get
      // one batch time to gather.
      if (n < static_cast<int>(sizeof buf)) c.env.clock.waitUs(batchUs);
      continue;
    }
    // Reached only when a read found nothing: pending time limits are checked against real
    // silence, not while bytes are still queued. The flush pushes out lines held back earlier,
    // even if no further transaction comes.
    listener.expire(now);
    flush(now);
    if (now >= endUs || stopped(c)) break;
    int64_t wait = std::min<int64_t>(endUs - now, 200'000);  // Ctrl-C is seen within 0.2 s
    // Wakes at the listener's next deadline if that is sooner: with now = 1,000,000 and a deadline
    // of 1,001,750 the wait is 1,750 us. A deadline already past gives 1 us, never zero or less.
    if (const auto d = listener.deadlineUs()) wait = std::min(wait, std::max<int64_t>(1, *d - now));
    if (c.env.clock.waitForInput(layer, port, wait) < 0) {
      result = c.fail(modbus::makeError(Status::PortError, c.say("%1: gone", c.portLabeled("COM" + std::to_string(port)))));
      break;
    }
  }
  // Before the last flush and the counts, so that whatever it still reports is in both.
  listener.finish();
  c.env.out << std::flush;
  for (const auto& [station, st] : listener.stations()) {
    const std::string counts = c.say("station %1: %2 requests, %3 answered, %4 exceptions, %5 without answer, %6 bad replies",
                                     station, st.requests, st.answered, st.exceptions, st.noAnswer, st.badReplies);
    // Guards the division. The mean is rounded to the nearest millisecond: 3 answers in 11,000 us
    // give 3666, and (3666 + 500) / 1000 = 4 ms.
    if (st.answered)
      c.env.err << c.say("%1, mean reply %2 ms", counts, (st.totalTurnUs / static_cast<int64_t>(st.answered) + 500) / 1000);
    else
      c.env.err << counts;
    c.env.err << '\n';
  }
  // Statistics go to stderr, so stdout holds nothing but the transactions and can be piped as CSV.
  c.env.err << c.say("%1 frames, %2 with a bad CRC, %3 replies without a request", listener.frames(), listener.badFrames(),
                     listener.loneReplies())
            << '\n'
            << std::flush;
  return result;
}

}  // namespace cli::commands
