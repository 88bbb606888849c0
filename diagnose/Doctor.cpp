/*
 * Turns a recording of a Modbus master's traffic into figures per station and a list of findings,
 * and holds the polling loop that makes such a recording. poll() attaches the recorder, asks the
 * stations in turn and detaches; analyse() then works through the recorded exchanges and the
 * dropped bytes, adding to one shared set of station figures. Findings are drawn from those
 * figures only once they are complete, and the verdict from the findings. Recorded times are in
 * microseconds and tell when bytes were read, so their line time is subtracted before a silence or
 * gap is judged.
 */
#include "diagnose/Doctor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>

#include "codec/RegisterMap.h"

namespace diagnose {

using namespace modbus;

// Bins by whole milliseconds: 2999 us goes to bin 2. A reply that seems to start before its
// request ended gives a negative time, which is put into bin 0; without the clamp -1500 would open
// a bin -1.
void Histogram::add(int64_t us) {
  ++bins[std::max<int64_t>(0, us) / 1000];
  ++count;
}

// Notes leave the line healthy, a single warning does not; an empty list counts as healthy too.
bool Diagnosis::healthy() const {
  return std::none_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::Warning; });
}

namespace {

struct Burst {
  int64_t atUs;
  size_t bytes;
};

// Bytes read together, in order: one burst each read.
std::vector<Burst> burstsOf(const std::vector<int64_t>& arrivalUs, size_t from, size_t to) {
  std::vector<Burst> out;
  for (size_t i = from; i < to && i < arrivalUs.size(); ++i) {
    // Equal neighbouring times make one burst: 5000, 5000, 9000 gives {5000, 2} and {9000, 1}.
    if (!out.empty() && out.back().atUs == arrivalUs[i]) ++out.back().bytes;
    else out.push_back({arrivalUs[i], 1});
  }
  return out;
}

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
  // Strictly longer, because the reply to a write-single request is the same bytes as the request:
  // with nothing after it, that is an answer and no echo.
  return bytes.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string ms(int64_t us) {
  // Rounds the absolute value to tenths and puts the sign back by hand: 1250 gives "1.3 ms". For
  // -300 the whole part is 0, which would lose the minus.
  const int64_t tenths = (std::abs(us) + 50) / 100;
  return (us < 0 ? "-" : "") + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

std::string joined(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
  return s;
}

}  // namespace

int latencyStepMs(const std::vector<Exchange>& exchanges) {
  // The first bytes of each reply only: the master reads those as soon as
  // they come, later ones it may take in after a pause of its own.
  std::vector<Burst> bursts;
  for (const Exchange& e : exchanges) {
    const auto b = burstsOf(e.arrivalUs, 0, e.arrivalUs.size());
    if (!b.empty()) bursts.push_back(b.front());
  }
  // Too few to tell, or first bytes that came alone: nothing held them.
  size_t bytes = 0;
  for (const Burst& b : bursts) bytes += b.bytes;
  // 20 bursts need 30 bytes in all, 1.5 a burst, to go on. The size check also keeps the division
  // below from zero.
  if (bursts.size() < 20 || bytes * 2 < bursts.size() * 3) return 0;
  // Largest first: arrivals on a 16 ms grid lie on the 8, 4, 2 and 1 ms grids as well, and a
  // smaller step would match before the true one.
  for (int step : {16, 8, 4, 2, 1}) {
    const double period = step * 1000.0;
    double c = 0, s = 0;
    for (const Burst& b : bursts) {
      const double phase = 2 * std::numbers::pi * std::fmod(static_cast<double>(b.atUs), period) / period;
      c += std::cos(phase);
      s += std::sin(phase);
    }
    // Length of the mean of unit vectors: 1 when all arrivals share one phase, near 0 when they
    // are spread evenly. Only agreement counts, so a grid offset from the clock's zero passes too.
    // Arrivals split evenly between odd and even milliseconds cancel at step 2 (angles 0 and pi)
    // and agree at step 1.
    const double r = std::hypot(c, s) / static_cast<double>(bursts.size());
    if (r >= 0.9) return step;
  }
  return 0;
}

// Offsets found in a reply also index its arrival times, so each exchange must carry one time per
// reply byte. Exchanges must be in time order for the late-reply search.
Diagnosis analyse(const Recorder& record, const DoctorSetup& setup) {
  Diagnosis d;
  d.line = setup.line;
  d.durationUs = setup.durationUs;
  d.timeoutMsInForce = setup.timeoutMsInForce;
  d.echoOption = setup.echoOption;
  d.latencyTimer = setup.latencyTimer;
  const int64_t charUs = charTimeUs(setup.line);
  const int64_t silence = frameGapUs(setup.line);
  // The PC sees bytes only when it wakes: below a millisecond a gap is its
  // own, not the line's.
  const int64_t gapLimit = std::max<int64_t>(charUs * 3 / 2, 1000);

  // Each station asked for gets its entry up front, so one without any exchange is still listed.
  // The ordered map later gives the stations by ascending number.
  std::map<int, StationFigures> figures;
  for (int s : setup.stations) figures[s].station = s;
  std::set<int> foreign;
  // When each station's unanswered requests ended, to time its late replies.
  std::map<int, std::vector<int64_t>> unanswered;
  // Filled from the whole record before any frame is classed, because dropped bytes and later
  // exchanges look up requests made earlier.
  for (const Exchange& e : record.exchanges())
    if (e.status == Status::NoAnswer) unanswered[e.station()].push_back(e.requestEndUs);
  std::map<int, int64_t> slowestLateUs;
  // Classes a valid frame that is not the awaited reply: a read reply from a station in the
  // figures is taken as our own come late, anything else as another master's traffic.
  auto otherFrame = [&](std::span<const uint8_t> f, int64_t firstByteUs) {
    const int st = f[0];
    if (!looksLikeRequest(f) && f[1] == kReadHolding && figures.count(st)) {
      ++figures[st].lateReplies;
      const auto& ends = unanswered[st];
      // Finds the last unanswered request that ended at or before the frame's first byte: with
      // ends 1000 and 5000 and a byte at 7000, the reply is 2000 us late-counted from 5000. If no
      // request ended before it, the frame counts but is not timed.
      const auto it = std::upper_bound(ends.begin(), ends.end(), firstByteUs);
      if (it != ends.begin()) slowestLateUs[st] = std::max(slowestLateUs[st], firstByteUs - *std::prev(it));
      return;
    }
    ++d.foreignFrames;
    foreign.insert(st);
  };

  for (const Exchange& e : record.exchanges()) {
    StationFigures& st = figures[e.station()];
    st.station = e.station();
    ++st.attempts;
    ++d.transactions;
    // An echo shows either in the count of echoed bytes or as the request still standing at the
    // front of the reply.
    const bool echoed = e.echoed == e.request.size() || startsWith(e.reply, e.request);
    if (echoed) ++d.echoedReplies;
    switch (e.status) {
      case Status::Ok: ++st.replies; break;
      case Status::Exception:
        // An exception is an answer, so it counts under replies and exceptions both; the error
        // rate below relies on this overlap.
        ++st.replies;
        ++st.exceptions;
        break;
      case Status::NoAnswer: ++st.noAnswer; break;
      default: ++st.badFrames; break;
    }
    std::optional<std::pair<size_t, size_t>> found;
    if (e.status == Status::Ok || e.status == Status::Exception) found = replyIn(e.request, e.reply);
    // The awaited reply and a leading echo are passed over, or our own traffic would be counted as
    // foreign.
    for (const auto& [off, len] : framesIn(e.reply)) {
      if (found && off == found->first) continue;
      const std::span<const uint8_t> f(e.reply.data() + off, len);
      if (off == 0 && echoed && len == e.request.size()) continue;
      otherFrame(f, e.arrivalUs[off]);
    }
    if (!found) continue;
    const auto bursts = burstsOf(e.arrivalUs, found->first, found->first + found->second);
    if (bursts.empty()) continue;
    const int64_t firstUs = bursts.front().atUs - e.requestEndUs;
    // The read time marks the end of the burst, so its bytes' line time comes off: 3 bytes read
    // 9000 us after the request, at 1000 us a character, leave 6000 us of silence.
    const int64_t quiet = firstUs - static_cast<int64_t>(bursts.front().bytes) * charUs;
    st.firstByte.add(quiet);
    // The first sample seeds both extremes; a minimum started from the default 0 could never rise
    // above it.
    st.slowestFirstByteUs = st.timed ? std::max(st.slowestFirstByteUs, firstUs) : firstUs;
    st.shortestSilenceUs = st.timed ? std::min(st.shortestSilenceUs, quiet) : quiet;
    st.timed = true;
    st.roundTrip.add(bursts.back().atUs - e.requestEndUs - lineTimeUs(setup.line, found->second));
    int64_t longest = 0;
    // The later burst's bytes needed line time of their own: reads at 12000 and 16000 us, the
    // second of 2 bytes at 1000 us each, leave a gap of 2000.
    for (size_t i = 1; i < bursts.size(); ++i)
      longest = std::max(longest, bursts[i].atUs - bursts[i - 1].atUs - static_cast<int64_t>(bursts[i].bytes) * charUs);
    st.longestGapUs = std::max(st.longestGapUs, longest);
    if (longest > gapLimit) ++st.splitReplies;
  }

  // What the master dropped: frames apart where the line fell silent.
  struct Group {
    Bytes bytes;
    std::vector<int64_t> atUs;
  };
  std::vector<Group> groups;
  int64_t lastUs = INT64_MIN / 2;
  for (const Dropped& x : record.dropped()) {
    // Reads stay in one group until the pause exceeds the frame gap plus 1 ms for a late wake-up,
    // so a frame spread over several reads is whole again before framesIn() sees it.
    if (groups.empty() || x.atUs - lastUs > silence + 1000) groups.emplace_back();
    // bytes and atUs must grow in step, as frame offsets index both. Three bytes read at 10000 us,
    // 1000 us a character, get 8000, 9000 and 10000.
    groups.back().bytes.insert(groups.back().bytes.end(), x.bytes.begin(), x.bytes.end());
    // A byte came no later than it was read, a character after the one before.
    for (size_t i = 0; i < x.bytes.size(); ++i)
      groups.back().atUs.push_back(x.atUs - static_cast<int64_t>(x.bytes.size() - 1 - i) * charUs);
    lastUs = x.atUs;
  }
  for (const Group& g : groups) {
    const auto frames = framesIn(g.bytes);
    if (frames.empty()) ++d.strayBursts;
    for (const auto& [off, len] : frames) otherFrame(std::span<const uint8_t>(g.bytes.data() + off, len), g.atUs[off]);
  }
  d.foreignStations.assign(foreign.begin(), foreign.end());
  d.latencyStepMs = latencyStepMs(record.exchanges());

  for (auto& [s, st] : figures) {
    // Exceptions sit among the replies and are added back as failures: 10 attempts with 8 replies,
    // one of them an exception, give (10 - 8 + 1) / 10 = 0.3.
    st.errorRate = st.attempts ? static_cast<double>(st.attempts - st.replies + st.exceptions) / st.attempts : 0.0;
    if (slowestLateUs.count(s)) st.slowestLateUs = slowestLateUs[s];
    // -1 means no reply was timed, neither in time nor late; the recommendation then stays 0.
    const int64_t slowest = std::max(st.timed ? std::max<int64_t>(0, st.slowestFirstByteUs) : -1, st.slowestLateUs);
    if (slowest >= 0) {
      // A quarter on top, at least 5 ms, rounded up to whole milliseconds: 12300 us gives 17300
      // and so 18 ms, 40000 us gives 50 ms.
      const int64_t margin = std::max<int64_t>(5000, slowest / 4);
      st.recommendedTimeoutMs = static_cast<int>((slowest + margin + 999) / 1000);
    }
    if (st.timed) {
      // Half a character of tolerance for the PC's own timing.
      st.keepsSilence = st.shortestSilenceUs + charUs / 2 >= silence;
    }
    d.stations.push_back(st);
  }

  auto warn = [&](std::string code, texts::Both text) {
    d.findings.push_back({Severity::Warning, std::move(code), std::move(text)});
  };
  // Notes wait here while warnings go straight into the findings; the verdict takes the front
  // entry and depends on that order.
  std::vector<Finding> notes;
  auto note = [&](std::string code, texts::Both text) { notes.push_back({Severity::Note, std::move(code), std::move(text)}); };
  using texts::both;

  const texts::Both sysfsNote = d.latencyTimer && d.latencyTimer->ms
                                    ? both(" (%1 reads %2)", d.latencyTimer->path, *d.latencyTimer->ms)
                                    : texts::Both{};
  // The measured step outranks the sysfs value: a wait seen in the arrivals is a warning, a high
  // setting alone only a note.
  if (d.latencyStepMs >= 2) {
    const texts::Both how = d.latencyTimer ? both("%1 (for good, a udev rule: %2)", latencyCommand(d.latencyTimer->tty),
                                                  latencyUdevRule())
                                           : both("the adapter's latency_timer under /sys/bus/usb-serial/devices/ to 1");
    warn("latency-timer", both("USB adapter latency %1 ms: every reply waits for it; set it to 1 ms: %2%3.",
                               d.latencyStepMs, how, sysfsNote));
  } else if (d.latencyStepMs == 1) {
    note("latency-timer", both("Replies come in 1 ms steps, the USB adapter's latency timer at its lowest%1.", sysfsNote));
  } else if (d.latencyTimer && d.latencyTimer->ms && *d.latencyTimer->ms > 1) {
    note("latency-timer", both("The adapter's latency timer is %1 ms; 1 ms makes short replies come sooner: %2.",
                               *d.latencyTimer->ms, latencyCommand(d.latencyTimer->tty)));
  }
  uint64_t replies = 0;
  for (const auto& st : d.stations) replies += st.replies;
  // A missing echo is reported only when there were replies, since a silent line proves nothing
  // about it.
  if (d.echoedReplies > 0 && !d.echoOption)
    warn("echo", both("The adapter echoes every request (local echo: %1 of %2 replies began with our own request): "
                      "give --echo to every command.",
                      d.echoedReplies, d.transactions));
  else if (d.echoOption && d.echoedReplies == 0 && replies > 0)
    warn("echo", both("--echo was given but the line echoes nothing: leave it off."));
  else if (d.echoOption && d.echoedReplies > 0)
    note("echo", both("Local echo: our own requests came back and were dropped (--echo)."));
  if (d.foreignFrames > 0)
    warn("foreign-master", both("Another master is on the line: %1 frames that were neither ours nor an answer to us "
                                "(stations %2).",
                                d.foreignFrames, joined(d.foreignStations)));
  for (const auto& st : d.stations)
    if (st.attempts > 0 && st.replies == 0)
      warn("no-answer", both("Station %1 never answered in %2 attempts.", st.station, st.attempts));
  for (const auto& st : d.stations)
    if (st.lateReplies > 0)
      warn("late-replies", both("Station %1: %2 replies came after the time-out: give --timeout %3.", st.station,
                                st.lateReplies, st.recommendedTimeoutMs));
  // Bytes the adapter holds back come in pieces: that is its timer's doing.
  // A gap now and then is the PC's (or the far end's) scheduling; a
  // converter that splits does so to one reply in ten or more.
  for (const auto& st : d.stations) {
    if (st.splitReplies == 0 || d.latencyStepMs >= 2) continue;
    const texts::Both text = both("Replies of station %1 come in pieces (%2 of %3 with a gap inside, the longest %4): "
                                  "a slow converter or adapter on the line.",
                                  st.station, st.splitReplies, st.replies, ms(st.longestGapUs));
    // 2 split replies of 20 make a warning, 1 of 20 a note.
    if (st.splitReplies * 10 >= st.replies) warn("split-replies", text);
    else note("split-replies", text);
  }
  for (const auto& st : d.stations)
    if (st.keepsSilence && !*st.keepsSilence)
      warn("silence", st.shortestSilenceUs < 0
                          ? both("Station %1 replies before its request can have ended on the line: it does not wait "
                                 "the 3.5 characters (%2) it owes the line.",
                                 st.station, ms(silence))
                          : both("Station %1 starts its reply after %2, less than the 3.5 characters (%3) it owes the line.",
                                 st.station, ms(st.shortestSilenceUs), ms(silence)));
  // Stations without any reply have their no-answer warning already and are left out here.
  for (const auto& st : d.stations)
    if (st.replies > 0 && st.errorRate > 0)
      warn("errors", both("Station %1: %2 of %3 attempts failed.", st.station, st.attempts - st.replies + st.exceptions,
                          st.attempts));
  if (d.strayBursts > 0)
    note("stray", both("%1 bursts of bytes came between transactions that were no frame.", d.strayBursts));
  for (const auto& st : d.stations)
    if (st.recommendedTimeoutMs > 0)
      note("timeout", both("Station %1: --timeout %2 (its slowest first byte came after %3).", st.station,
                           st.recommendedTimeoutMs, ms(std::max(st.slowestFirstByteUs, st.slowestLateUs))));
  note("line-errors", both("Parity and framing errors: this port does not report them."));
  d.findings.insert(d.findings.end(), notes.begin(), notes.end());

  size_t stationsAnswering = 0;
  for (const auto& st : d.stations) stationsAnswering += st.replies > 0;
  // If not healthy, the front finding is the first warning, as the notes were appended behind.
  if (!d.healthy()) d.verdict = d.findings.front().text;
  else if (d.transactions == 0) d.verdict = both("Nothing was sent: no station to ask.");
  else
    d.verdict = both("The line is healthy: %1 transactions with %2 stations, no fault found.", d.transactions,
                     stationsAnswering);
  // Comes after the verdict because it reuses its text; from here on healthy() returns false for
  // an empty run.
  if (d.transactions == 0 && d.healthy()) d.findings.insert(d.findings.begin(), {Severity::Warning, "nothing", d.verdict});
  return d;
}

// Time and `stop` are checked between requests only, so a request under way is finished first and
// the run can last somewhat longer than `durationUs`.
void poll(RtuMaster& master, LineClock& clock, const std::vector<int>& stations, int64_t durationUs, Recorder& record,
          const std::atomic<bool>* stop) {
  if (stations.empty()) return;
  // Both breaks below lead on to detach(), which a new way out of the loop must do too.
  record.attach(master);
  const int64_t until = clock.nowUs() + durationUs;
  for (size_t i = 0; clock.nowUs() < until; i = (i + 1) % stations.size()) {
    if (stop && stop->load()) break;
    const auto r = master.readRegisters(static_cast<uint8_t>(stations[i]), RegisterMap::kTemperatureBase,
                                        RegisterMap::kChannels);
    // A port that failed fails again at once: stop rather than spin.
    if (!r.ok() && r.error().status == Status::PortError) break;
  }
  record.detach(master);
}

}  // namespace diagnose
