// qv64k-serve's figures, side by side in one run: CPU with 4 lines of 16
// virtual stations at 1 s with MQTT and history (beside a pymodbus + paho
// poller doing the same work), the time from a reply to a subscriber's
// delivery, and a 30 s broker outage with 16 stations.
//   bench_serve_mqtt [--quick] [--serve EXE]   (--quick: 10 s windows and a
//   10 s outage; --serve: another build of qv64k-serve, e.g. an older one)
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "tests/serve/ServeProcess.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using servetest::Clock;
using servetest::Process;

// mkdtemp() replaces the X's in place, so it needs the writable buffer of a local string. Returns
// an empty string on failure.
std::string tempDir() {
  std::string pattern = "/tmp/qv64k-bench-serve-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// utime + stime of a process, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so the fields are counted from the last closing one. A process that is gone gives no text and
  // so -1.
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Counting starts at 3 because the text after the name begins with the third field of the stat
  // line; utime is the 14th and stime the 15th.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Percent of one core that `pid` used over `window`.
double cpuPercent(pid_t pid, std::chrono::seconds window) {
  // Blocks for the whole window. The divisor is the measured time, since a sleep may overrun. With
  // 100 ticks per second, 30 more ticks over 30 s are 0.3 s of CPU, which gives 1 percent.
  const long before = cpuTicks(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(window);
  const long after = cpuTicks(pid);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / secs;
}

// Returns once the link exists or after 5 s at the latest, so that a service started next finds
// its port path in place.
Process sim(const std::string& dir, const std::string& link, const std::string& stations) {
  Process p({QV64K_SIM_EXE, "--link", link, "--quiet", "--stations", stations}, dir + "/sim.log");
  servetest::waitFor([&] { return access(link.c_str(), F_OK) == 0; }, 5000ms);
  return p;
}

// `broker` 0: no MQTT; `history` empty: none.
std::string config(int broker, const std::vector<std::string>& ttys, const std::string& history) {
  std::string lines;
  for (size_t i = 0; i < ttys.size(); ++i)
    lines += std::string(i ? "," : "") + R"({"name":"line)" + std::to_string(i + 1) + R"(","port":")" + ttys[i] +
             R"(","stations":"1-16","period_ms":1000})";
  const std::string mqtt =
      broker ? R"(,"mqtt":{"port":)" + std::to_string(broker) + R"(,"client_id":"bench","publish":"every_poll"})" : "";
  return R"({"format":"qv64k-serve","version":1,"lines":[)" + lines + "]" + mqtt +
         (history.empty() ? "" : R"(,"history":{"path":")" + history + "\"}") + "}";
}

// Returns milliseconds since 1970, or 0 unless all seven numbers are read. The fraction is taken
// as a whole number of milliseconds, so it needs three digits: 1970-01-01T00:00:01.250Z gives
// 1250.
int64_t utcMsOf(const std::string& iso) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &ms) != 7)
    return 0;
  // std::tm counts years from 1900 and months from 0. timegm() reads the fields as UTC, where
  // mktime() would apply the local time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is p times the size, cut to
// a whole number and capped at the last element: of 4 values, 0.5 picks index 2 and 1.0 picks
// index 3, the maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string serveExe = QV64K_SERVE_EXE;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") quick = true;
    else if (a == "--serve" && i + 1 < argc) serveExe = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_serve_mqtt [--quick] [--serve EXE]\n");
      return 2;
    }
  }
  const auto window = quick ? 10s : 30s;
  const std::string dir = tempDir();
  // Both sections use this port, and the broker restarted after the outage must return on it for
  // its clients to find it again.
  const int broker = servetest::freeLoopbackPort();

  // 1. CPU and latency: 4 lines of 16 stations at 1 s, MQTT and history.
  {
    Process mosq = servetest::startBroker(dir, broker, false);
    std::vector<Process> sims;
    std::vector<std::string> ttys;
    for (int i = 1; i <= 4; ++i) {
      ttys.push_back(dir + "/tty" + std::to_string(i));
      sims.push_back(sim(dir, ttys.back(), "1-16"));
    }
    std::ofstream(dir + "/serve.json") << config(broker, ttys, dir + "/h.sqlite");
    // Subscribes before the service starts, so that its first messages are not missed.
    servetest::Subscriber sub(broker);
    Process serve({serveExe, dir + "/serve.json"}, dir + "/serve.log");
    std::this_thread::sleep_for(5s);  // every station answered, types read
    const size_t before = sub.all().size();
    const auto from = Clock::now();
    // The subscriber goes on collecting while this call sleeps, so the loop below finds the
    // messages of the window already there.
    const double cpu = cpuPercent(serve.pid(), window);
    std::vector<double> latency;
    size_t states = 0;
    for (const auto& r : sub.all()) {
      if (r.at < from || r.topic.find("/state") == std::string::npos) continue;
      ++states;
      // With exceptions turned off, bad JSON yields a discarded value, which is_object() rejects.
      // Such a message still counts in states but gives no latency.
      const json j = json::parse(r.payload, nullptr, false);
      if (!j.is_object() || j["status"] != "ok") continue;
      // The time a reading carries is taken as the reply's last byte came.
      const int64_t got = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch() - (Clock::now() - r.at))
                              .count();
      // r.at is on another clock than the reading's time stamp, so got is the present wall time
      // less the message's age. An arrival at 1262 ms for a reading stamped 1250 gives 12 ms.
      latency.push_back(static_cast<double>(got - utcMsOf(j["time"])));
    }
    std::printf("qv64k-serve, 4 lines x 16 stations at 1 s, MQTT every poll and history: CPU %.2f %% of a core over %lld s "
                "(goal <= 1 %%); %zu states received (%zu messages in all)\n",
                cpu, static_cast<long long>(window.count()), states, sub.all().size() - before);
    std::printf("reply to subscriber: p50 %.0f ms, p99 %.0f ms, max %.0f ms over %zu readings (goal p99 <= 20 ms; "
                "millisecond time stamps)\n",
                percentile(latency, 0.5), percentile(latency, 0.99), percentile(latency, 1.0), latency.size());
    if (states == 0) {
      std::ifstream log(dir + "/serve.log");
      std::cerr << "qv64k-serve said:\n" << std::string(std::istreambuf_iterator<char>(log), {});
    }
    // The runs below open the same four lines, so this service has to let go of them first.
    serve.stop();

    // Where it goes: the same lines polled alone, then with MQTT alone.
    const std::pair<const char*, std::string> parts[] = {{"polling alone", config(0, ttys, "")},
                                                         {"polling and MQTT", config(broker, ttys, "")}};
    // The difference between the two figures is the share of MQTT, and what the full run above
    // used beyond the second is roughly that of history.
    for (const auto& [what, text] : parts) {
      std::ofstream(dir + "/part.json") << text;
      Process part({serveExe, dir + "/part.json"}, dir + "/part.log");
      std::this_thread::sleep_for(5s);
      std::printf("qv64k-serve, the same 4 lines, %s: CPU %.2f %% of a core over %lld s\n", what,
                  cpuPercent(part.pid(), window), static_cast<long long>(window.count()));
      part.stop();
    }

    // The same work by pymodbus + paho, on the same virtual lines.
    if (access("/usr/bin/python3", X_OK) == 0) {
      std::vector<std::string> args{"/usr/bin/python3", BENCH_DIR "/poller_pymodbus_paho.py", std::to_string(broker), "1",
                                    "16"};
      args.insert(args.end(), ttys.begin(), ttys.end());
      Process py(args, dir + "/py.log");
      std::this_thread::sleep_for(5s);
      const auto pyFrom = Clock::now();
      // A poller that has already ended, for example on a failed import, shows as -1 instead of as
      // a very low load.
      const double pyCpu = py.running() ? cpuPercent(py.pid(), window) : -1;
      size_t pyStates = 0;
      for (const auto& r : sub.all())
        if (r.at >= pyFrom && r.topic.rfind("py/", 0) == 0) ++pyStates;
      std::printf("pymodbus 3.0 + paho 1.6 poller, the same 4 lines: CPU %.2f %% of a core over %lld s; %zu states "
                  "received\n",
                  pyCpu, static_cast<long long>(window.count()), pyStates);
    }
  }

  // 2. A broker outage with 16 stations at 1 s: every reading delivered.
  {
    const std::string odir = dir + "/outage";
    mkdir(odir.c_str(), 0755);
    Process mosq = servetest::startBroker(odir, broker, true);
    auto sub = std::make_unique<servetest::Subscriber>(broker, "bench-keeper");
    const std::string tty = odir + "/tty";
    Process s = sim(odir, tty, "1-16");
    std::ofstream(odir + "/serve.json") << config(broker, {tty}, "");
    Process serve({serveExe, odir + "/serve.json"}, odir + "/serve.log");
    std::this_thread::sleep_for(5s);
    // The service and the virtual stations keep running, so readings go on being made while there
    // is no broker to take them.
    mosq.stop();
    const auto outage = quick ? 10s : 30s;
    std::this_thread::sleep_for(outage);
    const auto upAt = Clock::now();
    mosq = servetest::startBroker(odir, broker, true);
    // Caught up once every station's state of after the restart is there.
    std::this_thread::sleep_for(quick ? 40s : 45s);
    // Stopped before the count, so that no new readings are made; the second that follows lets
    // messages still on their way reach the subscriber.
    serve.stop();
    std::this_thread::sleep_for(1s);
    // Sequence numbers seen for each state topic. A set, so a message delivered twice counts once.
    std::map<std::string, std::set<int>> seqs;
    size_t after = 0;
    for (const auto& r : sub->all()) {
      if (r.topic.find("/state") == std::string::npos) continue;
      const json j = json::parse(r.payload, nullptr, false);
      if (!j.is_object()) continue;
      seqs[r.topic].insert(j["seq"].get<int>());
      // Adds 1 for each message that came after the restart began. Unlike the sets, this counts
      // repeated deliveries too.
      after += r.at > upAt;
    }
    size_t lost = 0, readings = 0;
    for (const auto& [topic, set] : seqs) {
      // The highest number seen stands for the number of readings a station made, which relies on
      // numbering from 1. The set is never empty, because a topic enters the map only together
      // with a number.
      readings += static_cast<size_t>(*set.rbegin());
      lost += static_cast<size_t>(*set.rbegin()) - set.size() + static_cast<size_t>(*set.begin() - 1);
    }
    std::printf("a %lld s broker outage, 16 stations at 1 s: %zu readings in %zu stations, %zu lost, %zu delivered after "
                "the restart (goal: 0 lost)\n",
                static_cast<long long>(outage.count()), readings, seqs.size(), lost, after);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
