#include "serve/Service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "alarm/AlarmFile.h"
#include "modbus/LineClock.h"
#include "serve/HistoryWriter.h"
#include "serve/ModbusTcpServer.h"
#include "serve/MosquittoClient.h"
#include "serve/MqttPublisher.h"
#include "serve/ServeLine.h"

namespace serve {

void say(const std::string& line) { std::cerr << "qv64k-serve: " << line << '\n' << std::flush; }

int64_t utcNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string eventText(const LineEvent& e) {
  if (e.kind == LineEvent::Kind::LineDown) return "line " + e.line + " is down: " + e.error + "; it is opened again with back-off";
  if (e.kind == LineEvent::Kind::LineUp) return "line " + e.line + " is up again";
  return {};
}


// The publisher's thread and what reaches it: the lines' events and the
// client's callbacks, in one queue that never blocks a line.
class PublisherThread {
 public:
  // Past this many the oldest reading goes (counted): a stuck broker
  // client must not take the memory; the publisher's own queue is the
  // bounded store while the broker is away.
  static constexpr size_t kInboxMax = 100'000;

  PublisherThread(serve::MqttPublisher* publisher) : publisher_(publisher) {}
  ~PublisherThread() { stop(); }

  void post(std::function<void(serve::MqttPublisher&)> job) { push(std::move(job), true); }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // Offline on every availability, then a clean disconnect once the broker
  // has the bridge's word (or after `waitMs`).
  void stop(int waitMs = 1000) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stopWaitMs_ = waitMs;
    }
    wake_.notify_one();
    thread_.join();
  }
  // An acknowledgement frees its queue entry and is not urgent: it waits in
  // order for the next wake-up (the next reading, or the round every 100 ms),
  // unless many have gathered (a queue catching up) or the service stops.
  void published(int mid) {
    push(
        [this, mid](serve::MqttPublisher& p) {
          p.onPublished(mid);
          if (mid == lastWordMid_) lastWordAcked_ = true;
        },
        false);
  }
  // Alive: the thread went round its loop in the last few seconds.
  bool alive() const { return std::chrono::steady_clock::now() - lastRound_.load() < std::chrono::seconds(5); }
  uint64_t dropped() const { return dropped_; }

 private:
  void run() {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> endBy;
    for (;;) {
      std::deque<std::function<void(serve::MqttPublisher&)>> jobs;
      bool stopping = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !jobs_.empty() || stopping_; });
        jobs.swap(jobs_);
        acksWaiting_ = 0;
        stopping = stopping_;
      }
      lastRound_ = clock::now();
      for (auto& j : jobs) j(*publisher_);
      publisher_->tick();
      if (stopping && !endBy) {
        lastWordMid_ = publisher_->publishOffline();
        endBy = clock::now() + std::chrono::milliseconds(stopWaitMs_);
      }
      if (endBy && (lastWordMid_ < 0 || lastWordAcked_ || clock::now() >= *endBy)) return;
    }
  }

  // Acknowledgements waiting before one wakes the thread.
  static constexpr size_t kAcksPerWake = serve::MqttPublisher::kInFlight / 2;

  void push(std::function<void(serve::MqttPublisher&)> job, bool urgent) {
    bool wake = urgent;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() >= kInboxMax) {
        jobs_.pop_front();
        ++dropped_;
      }
      jobs_.push_back(std::move(job));
      if (!urgent) wake = stopping_ || ++acksWaiting_ >= kAcksPerWake;
    }
    if (wake) wake_.notify_one();
  }

  serve::MqttPublisher* publisher_;
  size_t acksWaiting_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(serve::MqttPublisher&)>> jobs_;
  bool stopping_ = false;
  int stopWaitMs_ = 1000;
  int lastWordMid_ = -1;
  bool lastWordAcked_ = false;
  std::atomic<std::chrono::steady_clock::time_point> lastRound_{std::chrono::steady_clock::now()};
  std::atomic<uint64_t> dropped_{0};
  std::thread thread_;
};


// The alarm rules of each line that names a file; false (said) when one
// cannot be read.
bool readAlarmRules(const serve::ServeConfig& c, std::map<std::string, alarms::AlarmRules>& out) {
  for (const auto& l : c.lines) {
    if (!l.alarms) continue;
    auto r = alarms::readAlarmFile(*l.alarms);
    if (!r) {
      say("line " + l.name + ": " + r.error().message);
      return false;
    }
    out[l.name] = *r;
  }
  return true;
}

// --on-event: the command for each alarm event, one at a time on a thread of
// its own, its input the event's JSON line; never through a shell.
class EventCommand {
 public:
  static constexpr size_t kMaxWaiting = 1000;
  static constexpr auto kTimeLimit = std::chrono::seconds(10);

  explicit EventCommand(std::vector<std::string> argv) : argv_(std::move(argv)) {
    thread_ = std::thread([this] { run(); });
  }
  ~EventCommand() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void post(std::string json) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_.size() >= kMaxWaiting) {
        waiting_.pop_front();
        say("--on-event: the command falls behind; the oldest event waiting is not handed to it");
      }
      waiting_.push_back(std::move(json));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::string json;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (stop_) return;
        json = std::move(waiting_.front());
        waiting_.pop_front();
      }
      runOnce(json + "\n");
    }
  }
  void runOnce(const std::string& input) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    std::vector<char*> argv;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child must not inherit the service's blocked signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[0]);
    if (rc != 0) {
      close(fds[1]);
      say("--on-event " + argv_[0] + ": " + std::strerror(rc));
      return;
    }
    // Small: one line fits the pipe, so the write does not wait on the child.
    const ssize_t n = write(fds[1], input.data(), input.size());
    (void)n;
    close(fds[1]);
    const auto end = std::chrono::steady_clock::now() + kTimeLimit;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        say("--on-event " + argv_[0] + ": still running after 10 s, ended");
        return;
      }
      // A stop does not wait for the command: it is left to finish on its own.
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; })) {
        say("--on-event " + argv_[0] + ": still running at the stop, left to finish");
        return;
      }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) say("--on-event " + argv_[0] + " failed on an event");
  }

  std::vector<std::string> argv_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> waiting_;
  bool stop_ = false;
  std::thread thread_;
};


std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

struct Service::Impl {
  std::string path;
  serve::ServeConfig config;
  modbus::SteadyLineClock clock;
  std::unique_ptr<serve::MosquittoClient> client;
  std::unique_ptr<serve::MqttPublisher> publisher;
  std::unique_ptr<PublisherThread> pubThread;
  std::map<std::string, std::unique_ptr<serve::ServeLine>> lines;
  std::map<std::string, alarms::AlarmRules> alarmRules;
  std::unique_ptr<EventCommand> onEvent;
  std::unique_ptr<serve::HistoryWriter> history;
  // modbus_tcp.listen, for the lines without a listener of their own.
  std::unique_ptr<serve::ModbusTcpServer> sharedServer;
  // A line's own modbus_tcp_listen, by line name.
  std::map<std::string, std::unique_ptr<serve::ModbusTcpServer>> ownServers;

  bool startHistory() {
    if (!config.history) return true;
    auto w = serve::HistoryWriter::open(config.history->path, config.history->keepDays, clock);
    if (!w) {
      say(modbus::describe(w.error()));
      return false;
    }
    history = std::move(*w);
    return true;
  }

  std::vector<serve::ServedLine> sharedLines() const {
    std::vector<serve::ServedLine> out;
    for (const auto& l : config.lines)
      if (!l.modbusTcpListen)
        if (auto it = lines.find(l.name); it != lines.end()) out.push_back({it->second.get(), l.stations});
    return out;
  }

  static std::optional<serve::ListenAddress> address(const std::string& text) {
    std::string error;
    return serve::parseListenAddress(text, error);  // checked with the config
  }

  bool startSharedServer() {
    if (!config.modbusTcpListen) return true;
    sharedServer = std::make_unique<serve::ModbusTcpServer>(sharedLines());
    if (auto r = sharedServer->start(*address(*config.modbusTcpListen)); !r) {
      say("modbus_tcp.listen " + *config.modbusTcpListen + ": " + modbus::describe(r.error()));
      return false;
    }
    say("Modbus TCP on " + *config.modbusTcpListen);
    return true;
  }

  // A line's own listener; one that cannot be bound is said, the line polls on.
  void startOwnServer(const serve::LineConfig& l) {
    if (!l.modbusTcpListen) return;
    auto server = std::make_unique<serve::ModbusTcpServer>(
        std::vector<serve::ServedLine>{{lines.at(l.name).get(), l.stations}});
    if (auto r = server->start(*address(*l.modbusTcpListen)); !r) {
      say("line " + l.name + ": modbus_tcp_listen " + *l.modbusTcpListen + ": " + modbus::describe(r.error()));
      return;
    }
    ownServers[l.name] = std::move(server);
  }

  std::string onEventCmd;

  serve::EventSink sink() {
    return [this](LineEvent e) {
      if (history && e.kind == LineEvent::Kind::Reading) history->add(e.line, e.reading, e.utcMs);
      if (!pubThread) {
        if (const std::string t = eventText(e); !t.empty()) say(t);
        return;
      }
      pubThread->post([e = std::move(e)](serve::MqttPublisher& p) {
        if (const std::string t = eventText(e); !t.empty()) say(t);
        p.onEvent(e);
      });
    };
  }

  bool startMqtt() {
    if (!config.mqtt) return true;
    std::string password;
    if (config.mqtt->passwordFile) {
      auto p = serve::readPasswordFile(*config.mqtt->passwordFile);
      if (!p) {
        say(p.error().message);
        return false;
      }
      password = *p;
    }
    client = std::make_unique<serve::MosquittoClient>(*config.mqtt, password);
    publisher = std::make_unique<serve::MqttPublisher>(*config.mqtt, *client, clock);
    publisher->setLines(config.lines);
    for (const auto& l : config.lines) {
      auto it = alarmRules.find(l.name);
      publisher->setAlarms(l.name,
                           it == alarmRules.end() ? std::nullopt : std::optional(alarms::forStations(it->second, l.stations)),
                           int64_t{l.periodMs} * 1000);
    }
    if (onEvent)
      publisher->onAlarmEvent([e = onEvent.get()](const std::string&, const std::string& json) { e->post(json); });
    pubThread = std::make_unique<PublisherThread>(publisher.get());
    PublisherThread* t = pubThread.get();
    const std::string where = config.mqtt->host + ":" + std::to_string(config.mqtt->port);
    // A failure is said once until it changes or a connection is made: the
    // retries (up to every 30 s) would fill the journal with it.
    auto lastFailure = std::make_shared<std::pair<std::mutex, std::string>>();
    client->setCallbacks({[t, where, lastFailure] {
                            {
                              std::lock_guard lock(lastFailure->first);
                              lastFailure->second.clear();
                            }
                            say("connected to the MQTT broker at " + where);
                            t->post([](serve::MqttPublisher& p) { p.onConnected(); });
                          },
                          [t, where] {
                            t->post([where](serve::MqttPublisher& p) {
                              if (p.connected()) say("the MQTT broker at " + where + " is away; readings are kept until it is back");
                              p.onDisconnected();
                            });
                          },
                          [t](int mid) { t->published(mid); },
                          [t](const std::string& topic, const std::string& payload) {
                            t->post([topic, payload](serve::MqttPublisher& p) { p.onMessage(topic, payload); });
                          },
                          [where](const std::string& why) {
                            say("the MQTT broker at " + where + " refused the connection: " + why +
                                "; it is tried again with back-off");
                          },
                          [where, lastFailure](const std::string& why) {
                            {
                              std::lock_guard lock(lastFailure->first);
                              if (lastFailure->second == why) return;
                              lastFailure->second = why;
                            }
                            say("no connection to the MQTT broker at " + where + ": " + why +
                                "; it is tried again with back-off");
                          }});
    pubThread->start();
    if (!client->start(publisher->will())) {
      say("MQTT: " + client->error());
      return false;
    }
    return true;
  }

  void startLine(const serve::LineConfig& l) {
    auto line = std::make_unique<serve::ServeLine>(l, sink(), clock, utcNowMs);
    line->start();
    lines[l.name] = std::move(line);
    startOwnServer(l);
  }

  // Lines added, removed or changed; the others poll on undisturbed.
  void reload() {
    auto next = serve::readServeConfigFile(path);
    if (!next) {
      say(next.error().message + "; the running config stays");
      return;
    }
    std::map<std::string, alarms::AlarmRules> nextRules;
    if (!readAlarmRules(*next, nextRules)) {
      say("the running config stays");
      return;
    }
    if (next->mqtt != config.mqtt || next->history != config.history || next->modbusTcpListen != config.modbusTcpListen)
      say("changes to mqtt, history and modbus_tcp take effect at the next start");
    // Lines that go (or change) stop first: a changed line opens its port
    // again, which the old one must have let go.
    std::vector<std::unique_ptr<serve::ServeLine>> gone;
    for (auto it = lines.begin(); it != lines.end();) {
      const serve::LineConfig* keep = nullptr;
      for (const auto& l : next->lines)
        if (l.name == it->first) keep = &l;
      if (keep && *keep == it->second->config()) {
        ++it;
        continue;
      }
      it->second->requestStop();
      ownServers.erase(it->first);
      gone.push_back(std::move(it->second));
      it = lines.erase(it);
    }
    // The server lets go of them before they are destroyed.
    if (sharedServer) sharedServer->setLines(sharedLines());
    gone.clear();  // joined
    config.lines = next->lines;
    alarmRules = nextRules;
    if (pubThread) {
      auto ls = config.lines;
      pubThread->post([ls, nextRules](serve::MqttPublisher& p) {
        p.setLines(ls);
        for (const auto& l : ls) {
          auto it = nextRules.find(l.name);
          p.setAlarms(l.name, it == nextRules.end() ? std::nullopt : std::optional(alarms::forStations(it->second, l.stations)),
                      int64_t{l.periodMs} * 1000);
        }
      });
    }
    int started = 0;
    for (const auto& l : config.lines)
      if (!lines.count(l.name)) {
        startLine(l);
        ++started;
      }
    if (sharedServer) sharedServer->setLines(sharedLines());
    say("config read again: " + std::to_string(config.lines.size()) + " lines, " + std::to_string(started) +
        " started anew");
  }

  void stop() {
    if (sharedServer) sharedServer->stop();
    for (auto& [name, server] : ownServers) server->stop();
    for (auto& [name, l] : lines) l->requestStop();
    lines.clear();
    sharedServer.reset();
    ownServers.clear();
    if (history) history->stop();
    if (pubThread) pubThread->stop();
    // The client's network thread posts to the publisher's thread until it
    // ends: the client goes first.
    client.reset();
    pubThread.reset();
    onEvent.reset();
  }
};


Service::Service(std::string path, ServeConfig config, std::string onEvent) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->config = std::move(config);
  impl_->onEventCmd = std::move(onEvent);
}

Service::~Service() { stop(); }

bool Service::start() {
  Impl& s = *impl_;
  if (!readAlarmRules(s.config, s.alarmRules)) return false;
  if (!s.onEventCmd.empty()) s.onEvent = std::make_unique<EventCommand>(words(s.onEventCmd));
  if (!s.startHistory() || !s.startMqtt()) return false;
  for (const auto& l : s.config.lines) s.startLine(l);
  if (!s.startSharedServer()) return false;
  say("serving " + std::to_string(s.config.lines.size()) + " lines of " + s.path);
  return true;
}

void Service::reload() { impl_->reload(); }
void Service::stop() { impl_->stop(); }
bool Service::alive() const { return !impl_->pubThread || impl_->pubThread->alive(); }
size_t Service::lines() const { return impl_->lines.size(); }

}  // namespace serve
