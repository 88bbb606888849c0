#include "diagnose/DoctorReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace diagnose {

namespace {

std::string msText(int64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(us) / 1000.0);
  return buf;
}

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
  nlohmann::json a = nlohmann::json::array();
  for (const auto& [bin, n] : h.bins) a.push_back({{"ms", bin}, {"count", n}});
  return a;
}

}  // namespace

std::string doctorText(const Diagnosis& d) {
  std::string s = "verdict: " + d.verdict + "\n";
  for (const Finding& f : d.findings)
    s += std::string(f.severity == Severity::Warning ? "warning: " : "note: ") + f.text + "\n";
  s += "line: " + std::to_string(d.line.baud) + " bit/s, parity " + parityName(d.line.parity) + ", " +
       std::to_string(d.line.stopBits) + " stop bits; " + std::to_string(d.transactions) + " transactions in " +
       msText(d.durationUs) + ", time-out " + std::to_string(d.timeoutMsInForce) + " ms\n";
  s += "latency step: " + (d.latencyStepMs ? std::to_string(d.latencyStepMs) + " ms" : std::string("none"));
  if (d.latencyTimer)
    s += "; " + d.latencyTimer->path + ": " + (d.latencyTimer->ms ? std::to_string(*d.latencyTimer->ms) : "unreadable");
  s += "\n";
  for (const StationFigures& st : d.stations) {
    s += "station " + std::to_string(st.station) + ": " + std::to_string(st.attempts) + " attempts, " +
         std::to_string(st.replies) + " replies, " + std::to_string(st.noAnswer) + " no answer, " +
         std::to_string(st.badFrames) + " bad frames, " + std::to_string(st.lateReplies) + " late, " +
         std::to_string(st.splitReplies) + " split; error rate " + std::to_string(static_cast<int>(st.errorRate * 1000 + 0.5) / 10) +
         "." + std::to_string(static_cast<int>(st.errorRate * 1000 + 0.5) % 10) + "%\n";
    if (st.timed)
      s += "  slowest first byte " + msText(st.slowestFirstByteUs) + ", shortest silence before a reply " +
           msText(st.shortestSilenceUs) + (st.keepsSilence && *st.keepsSilence ? " (keeps" : " (breaks") +
           " the 3.5 characters), recommended --timeout " + std::to_string(st.recommendedTimeoutMs) + "\n";
    s += "  first byte, line time off: " + binsText(st.firstByte) + "\n";
    s += "  round trip, line time off: " + binsText(st.roundTrip) + "\n";
  }
  return s;
}

nlohmann::json doctorJson(const Diagnosis& d) {
  nlohmann::json j;
  j["verdict"] = d.verdict;
  j["healthy"] = d.healthy();
  nlohmann::json findings = nlohmann::json::array();
  for (const Finding& f : d.findings)
    findings.push_back({{"severity", f.severity == Severity::Warning ? "warning" : "note"}, {"code", f.code}, {"text", f.text}});
  j["findings"] = findings;
  j["line"] = {{"baud", d.line.baud}, {"parity", parityName(d.line.parity)}, {"stop_bits", d.line.stopBits}};
  j["duration_ms"] = d.durationUs / 1000;
  j["transactions"] = d.transactions;
  j["timeout_ms_in_force"] = d.timeoutMsInForce;
  j["echo_option"] = d.echoOption;
  j["echoed_replies"] = d.echoedReplies;
  j["latency_step_ms"] = d.latencyStepMs;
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
    x["slowest_first_byte_us"] = st.timed ? nlohmann::json(st.slowestFirstByteUs) : nlohmann::json();
    x["slowest_late_first_byte_us"] = st.slowestLateUs >= 0 ? nlohmann::json(st.slowestLateUs) : nlohmann::json();
    x["shortest_silence_us"] = st.timed ? nlohmann::json(st.shortestSilenceUs) : nlohmann::json();
    x["keeps_silence"] = st.keepsSilence ? nlohmann::json(*st.keepsSilence) : nlohmann::json();
    x["recommended_timeout_ms"] = st.recommendedTimeoutMs > 0 ? nlohmann::json(st.recommendedTimeoutMs) : nlohmann::json();
    stations.push_back(x);
  }
  j["stations"] = stations;
  return j;
}

}  // namespace diagnose
