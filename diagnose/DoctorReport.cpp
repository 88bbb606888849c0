/*
 * Renders a finished Diagnosis in two forms, as text lines for a reader in the chosen language and
 * as JSON with fixed English words. Both walk the same data in much the same order, verdict,
 * findings, line and then stations, and neither changes it or works out new findings. They differ
 * where a figure was not measured: the JSON gives null for it, while the text leaves the timing
 * line out or prints a dash for an empty histogram.
 */
#include "diagnose/DoctorReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace diagnose {

namespace {

// One decimal: 12340 us gives "12.3 ms". The buffer holds any int64_t value in this format, and
// snprintf would cut rather than overrun.
std::string msText(int64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(us) / 1000.0);
  return buf;
}

// Fixed words for the JSON; doctorText() has its own choice of parity words because those follow
// the language.
std::string parityName(modbus::Parity p) {
  return p == modbus::Parity::Odd ? "odd" : p == modbus::Parity::Even ? "even" : "none";
}

// "0 ms: 12  1 ms: 3 ..." of the non-empty bins.
std::string binsText(const Histogram& h) {
  std::string s;
  for (const auto& [bin, n] : h.bins) s += (s.empty() ? "" : "  ") + std::to_string(bin) + " ms: " + std::to_string(n);
  return s.empty() ? "-" : s;
}

nlohmann::json binsJson(const Histogram& h) {
  // Starts as an explicit array, so an empty histogram comes out as [] and not as null, which a
  // default json value would be.
  nlohmann::json a = nlohmann::json::array();
  for (const auto& [bin, n] : h.bins) a.push_back({{"ms", bin}, {"count", n}});
  return a;
}

}  // namespace

std::string doctorText(const Diagnosis& d, texts::Language l) {
  using texts::say;
  std::string s = say(l, "verdict: %1", d.verdict.in(l)) + "\n";
  // Keeps the order of the findings, so warnings are printed ahead of notes as analyse() arranged
  // them.
  for (const Finding& f : d.findings)
    s += (f.severity == Severity::Warning ? say(l, "warning: %1", f.text.in(l)) : say(l, "note: %1", f.text.in(l))) + "\n";
  const std::string parity = d.line.parity == modbus::Parity::Odd    ? say(l, "parity odd")
                             : d.line.parity == modbus::Parity::Even ? say(l, "parity even")
                                                                     : say(l, "parity none");
  s += say(l, "line: %1 bit/s, %2, %3 stop bits; %4 transactions in %5, time-out %6 ms", d.line.baud, parity,
           d.line.stopBits, d.transactions, msText(d.durationUs), d.timeoutMsInForce) +
       "\n";
  const std::string step = d.latencyStepMs ? say(l, "latency step: %1 ms", d.latencyStepMs) : say(l, "latency step: none");
  // Three cases: no timer known prints the measured step alone, a timer with a value adds path and
  // value, and one without a value is called unreadable.
  if (!d.latencyTimer) s += step;
  else if (d.latencyTimer->ms) s += say(l, "%1; %2: %3", step, d.latencyTimer->path, *d.latencyTimer->ms);
  else s += say(l, "%1; %2: unreadable", step, d.latencyTimer->path);
  s += "\n";
  for (const StationFigures& st : d.stations) {
    // Percent with one decimal by way of rounded thousandths: a rate of 1/3 gives 333 and prints
    // as 33.3.
    const int permille = static_cast<int>(st.errorRate * 1000 + 0.5);
    s += say(l, "station %1: %2 attempts, %3 replies, %4 no answer, %5 bad frames, %6 late, %7 split; error rate %8%%",
             st.station, st.attempts, st.replies, st.noAnswer, st.badFrames, st.lateReplies, st.splitReplies,
             std::to_string(permille / 10) + "." + std::to_string(permille % 10)) +
         "\n";
    // The timing fields are plain zeros until a reply was timed, so they are printed only then.
    // analyse() sets keepsSilence for each timed station, so the second wording means a silence
    // too short and not an unknown one.
    if (st.timed)
      s += "  " +
           (st.keepsSilence && *st.keepsSilence
                ? say(l, "slowest first byte %1, shortest silence before a reply %2 (keeps the 3.5 characters), "
                         "recommended --timeout %3",
                      msText(st.slowestFirstByteUs), msText(st.shortestSilenceUs), st.recommendedTimeoutMs)
                : say(l, "slowest first byte %1, shortest silence before a reply %2 (breaks the 3.5 characters), "
                         "recommended --timeout %3",
                      msText(st.slowestFirstByteUs), msText(st.shortestSilenceUs), st.recommendedTimeoutMs)) +
           "\n";
    s += "  " + say(l, "first byte, line time off: %1", binsText(st.firstByte)) + "\n";
    s += "  " + say(l, "round trip, line time off: %1", binsText(st.roundTrip)) + "\n";
  }
  return s;
}

// Keys and finding codes are what programs read, so renaming one breaks them, while the sentences
// under "text" are free to change.
nlohmann::json doctorJson(const Diagnosis& d) {
  nlohmann::json j;
  j["verdict"] = d.verdict.en;
  j["healthy"] = d.healthy();
  // An explicit array again, to stay [] when there are no findings.
  nlohmann::json findings = nlohmann::json::array();
  for (const Finding& f : d.findings)
    findings.push_back({{"severity", f.severity == Severity::Warning ? "warning" : "note"}, {"code", f.code}, {"text", f.text.en}});
  j["findings"] = findings;
  j["line"] = {{"baud", d.line.baud}, {"parity", parityName(d.line.parity)}, {"stop_bits", d.line.stopBits}};
  // Whole milliseconds, rounded down: 1999 us gives 1.
  j["duration_ms"] = d.durationUs / 1000;
  j["transactions"] = d.transactions;
  j["timeout_ms_in_force"] = d.timeoutMsInForce;
  j["echo_option"] = d.echoOption;
  j["echoed_replies"] = d.echoedReplies;
  j["latency_step_ms"] = d.latencyStepMs;
  // Two levels of absence: null for the whole entry when there is no timer, and an object whose
  // "ms" is null when its value could not be read.
  if (d.latencyTimer)
    j["latency_timer"] = {{"tty", d.latencyTimer->tty},
                          {"path", d.latencyTimer->path},
                          {"ms", d.latencyTimer->ms ? nlohmann::json(*d.latencyTimer->ms) : nlohmann::json()}};
  else
    j["latency_timer"] = nullptr;
  j["foreign_frames"] = d.foreignFrames;
  j["foreign_stations"] = d.foreignStations;
  j["stray_bursts"] = d.strayBursts;
  j["line_errors"] = nullptr;  // not reported by the port
  nlohmann::json stations = nlohmann::json::array();
  for (const StationFigures& st : d.stations) {
    nlohmann::json x = {{"station", st.station},
                        {"attempts", st.attempts},
                        {"replies", st.replies},
                        {"no_answer", st.noAnswer},
                        {"bad_frames", st.badFrames},
                        {"exceptions", st.exceptions},
                        {"late_replies", st.lateReplies},
                        {"split_replies", st.splitReplies},
                        {"longest_gap_us", st.longestGapUs},
                        {"error_rate", st.errorRate},
                        {"first_byte_ms", binsJson(st.firstByte)},
                        {"round_trip_ms", binsJson(st.roundTrip)}};
    // A default json value is null. It stands for a figure that was not measured, which the 0 in
    // the struct could not be told from.
    x["slowest_first_byte_us"] = st.timed ? nlohmann::json(st.slowestFirstByteUs) : nlohmann::json();
    // Late replies have their own marker, -1, because 0 is a possible time here.
    x["slowest_late_first_byte_us"] = st.slowestLateUs >= 0 ? nlohmann::json(st.slowestLateUs) : nlohmann::json();
    x["shortest_silence_us"] = st.timed ? nlohmann::json(st.shortestSilenceUs) : nlohmann::json();
    x["keeps_silence"] = st.keepsSilence ? nlohmann::json(*st.keepsSilence) : nlohmann::json();
    // 0 is the struct's sign for no recommendation and must not reach a reader as a time-out of 0
    // ms.
    x["recommended_timeout_ms"] = st.recommendedTimeoutMs > 0 ? nlohmann::json(st.recommendedTimeoutMs) : nlohmann::json();
    stations.push_back(x);
  }
  j["stations"] = stations;
  return j;
}

}  // namespace diagnose
