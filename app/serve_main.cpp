// qv64k-serve CONFIG: the lines of one PC owned by a service that publishes
// every reading to MQTT. Start-up, signals and the systemd notification; the
// work is in serve/.
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "modbus/LineClock.h"
#include "serve/MqttPublisher.h"
#include "serve/ServeConfig.h"
#include "serve/ServeLine.h"
#include "serve/Service.h"

namespace {

using serve::LineEvent;
using serve::say;
using serve::utcNowMs;
using serve::words;

const char kUsage[] =
    "usage: qv64k-serve [--check | --dry-run] [--on-event CMD] CONFIG\n"
    "Owns the lines of CONFIG, polls their stations and publishes every reading to MQTT.\n"
    "  --check      check CONFIG and exit (0: it is good)\n"
    "  --dry-run    poll each line once, print the topics and payloads it would publish, exit\n"
    "  --on-event CMD  run CMD (words split at blanks, no shell) for each alarm event, the\n"
    "               event's JSON on its stdin; one at a time, killed after 10 s\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "SIGHUP reads CONFIG again; SIGTERM publishes offline and ends.\n";

// A client that only prints: --dry-run.
class PrintingClient final : public serve::MqttClient {
 public:
  // Callbacks are dropped, so nothing here ever reports a connection; dryRun calls onConnected
  // itself.
  void setCallbacks(Callbacks) override {}
  bool start(const serve::MqttMessage&) override { return true; }
  void disconnect() override {}
  int publish(const serve::MqttMessage& m) override {
    std::cout << m.topic << (m.retain ? " (retained)" : "") << '\n' << "  " << m.payload << '\n';
    // Ids count up from 1, so no message gets 0.
    return ++mid_;
  }
  bool subscribe(const std::string& topic) override {
    std::cout << "subscribe " << topic << '\n';
    return true;
  }

 private:
  int mid_ = 0;
};

// Returns the exit code: 1 at the first thing that cannot be read, 0 after the summary. The alarm
// rules and the password file are really read, but their contents are then discarded; no line is
// opened and no broker contacted.
int check(const serve::ServeConfig& c) {
  std::map<std::string, alarms::AlarmRules> rules;
  if (!serve::readAlarmRules(c, rules)) return 1;
  if (c.mqtt && c.mqtt->passwordFile)
    if (auto p = serve::readPasswordFile(*c.mqtt->passwordFile); !p) {
      say(p.error().message);
      return 1;
    }
  size_t stations = 0;
  for (const auto& l : c.lines) stations += l.stations.size();
  // One line with three stations and MQTT set gives "1 line, 3 stations, MQTT: good" after the
  // file's name.
  std::cout << c.file << ": " << c.lines.size() << (c.lines.size() == 1 ? " line, " : " lines, ") << stations
            << (stations == 1 ? " station" : " stations") << (c.mqtt ? ", MQTT" : "")
            << (c.modbusTcpListen ? ", Modbus TCP" : "") << (c.history ? ", history" : "") << ": good\n";
  return 0;
}

int dryRun(const serve::ServeConfig& c) {
  modbus::SteadyLineClock clock;
  PrintingClient client;
  // Without an MQTT section the defaults serve, so a configuration that has none can still be
  // tried.
  serve::MqttConfig mc = c.mqtt ? *c.mqtt : serve::MqttConfig{};
  serve::MqttPublisher publisher(mc, client, clock);
  publisher.setLines(c.lines);
  // Stands in for the broker's answer. The lines are set before it, so the publisher already knows
  // them when it is told of the connection.
  publisher.onConnected();
  for (const auto& l : c.lines) {
    // Events are collected while the line is stepped and published afterwards, in the order they
    // came. The list is declared before the line, whose callback refers to it.
    std::vector<LineEvent> events;
    serve::ServeLine line(l, [&](LineEvent e) { events.push_back(std::move(e)); }, clock, utcNowMs);
    line.step();
    for (const LineEvent& e : events) publisher.onEvent(e);
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool checkOnly = false, dry = false;
  std::string path, onEventCmd;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") checkOnly = true;
    else if (a == "--dry-run") dry = true;
    else if (a == "--on-event") {
      // A blank command, such as "  ", splits into no words and is refused like a missing one.
      if (i + 1 >= argc || words(argv[i + 1]).empty()) {
        std::cerr << "qv64k-serve: --on-event needs a command\n" << kUsage;
        return 1;
      }
      // Steps over the command, which would otherwise be taken for CONFIG in the next round.
      onEventCmd = argv[++i];
    }
    else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << "qv64k-serve " << QV64K_VERSION << '\n';
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "qv64k-serve: unknown option " << a << "\n" << kUsage;
      return 1;
    } else if (path.empty()) {
      path = a;
    } else {
      std::cerr << "qv64k-serve: one CONFIG only\n" << kUsage;
      return 1;
    }
  }
  // The two modes exclude each other; both together get the usage text and 1.
  if (path.empty() || (checkOnly && dry)) {
    std::cerr << kUsage;
    return 1;
  }
  auto config = serve::readServeConfigFile(path);
  if (!config) {
    say(config.error().message);
    return 1;
  }
  if (checkOnly) return check(*config);
  if (dry) return dryRun(*config);

  // Signals are taken by this thread alone, so they are blocked before any
  // other thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  // New threads inherit the mask of the thread that creates them, so this must stay ahead of the
  // Service. A thread started earlier could receive SIGTERM with its default action, which ends
  // the process without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a closed socket or pipe then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  serve::Service service(path, *config, onEventCmd);
  if (!service.start()) {
    service.stop();
    return 1;
  }
  // Sent only after a successful start; a unit of Type=notify counts as started from here on.
  sd_notify(0, "READY=1\nSTATUS=polling");

  uint64_t watchdogUs = 0;
  // True only if systemd set a watchdog for this process; watchdogUs then holds its interval in
  // microseconds.
  const bool watchdog = sd_watchdog_enabled(0, &watchdogUs) > 0 && watchdogUs > 0;
  auto nextPing = std::chrono::steady_clock::now();
  for (;;) {
    // 200 ms at most: without a signal the call returns -1 and the loop goes on to the watchdog
    // check.
    timespec wait{0, 200'000'000};
    const int sig = sigtimedwait(&signals, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) break;
    if (sig == SIGHUP) {
      sd_notify(0, "RELOADING=1");
      service.reload();
      sd_notify(0, "READY=1");
    }
    // Pinged only while the publisher goes round: a stuck one gets the
    // service restarted.
    if (watchdog && std::chrono::steady_clock::now() >= nextPing && service.alive()) {
      sd_notify(0, "WATCHDOG=1");
      // Half the interval leaves room for a late round: with 30 s a ping is due every 15 s, and
      // the wait above delays it by about 0.2 s. While alive() is false nextPing stays put, so the
      // ping goes out in the first round after it recovers.
      nextPing = std::chrono::steady_clock::now() + std::chrono::microseconds(watchdogUs / 2);
    }
  }
  // Told before stop(), so systemd knows the end is intended while the service winds down.
  sd_notify(0, "STOPPING=1");
  say("stopping");
  service.stop();
  return 0;
}
