#pragma once
// Programs the service's end-to-end tests start: a Mosquitto broker on a
// free loopback port, the virtual bus, qv64k-serve itself; and a subscriber
// that keeps every message with the time it came. Real time, bounded waits.
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace servetest {

using Clock = std::chrono::steady_clock;

inline int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Polls `done` every 10 ms until it holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& args, const std::string& logFile, const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(env);
    for (char** e = environ; *e; ++e) envText.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  Process(Process&& o) noexcept : pid_(o.pid_), code_(o.code_) { o.pid_ = -1; }
  Process& operator=(Process&& o) noexcept {
    stop();
    pid_ = o.pid_;
    code_ = o.code_;
    o.pid_ = -1;
    return *this;
  }
  ~Process() { stop(); }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit code (128 + signal), or -1 when it did not end within `limit`.
  int wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return code_;
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  void stop() {
    if (pid_ <= 0) return;
    signal(SIGTERM);
    if (wait(std::chrono::milliseconds(3000)) < 0) {
      signal(SIGKILL);
      wait(std::chrono::milliseconds(3000));
    }
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

inline bool canConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// mosquitto with a config of its own: this port only, no root, its
// persistence (when asked) in `dir`.
// `passwordFile`: users of mosquitto_passwd's file only, no anonymous ones.
// `more`: further lines of its config (another listener, say).
inline Process startBroker(const std::string& dir, int port, bool persistent, const std::string& passwordFile = {},
                           const std::string& more = {}) {
  const std::string conf = dir + "/mosquitto.conf";
  // As this user: run as root, the broker would become "mosquitto" and no
  // longer read the files of this folder.
  const passwd* me = getpwuid(geteuid());
  std::ofstream(conf) << "listener " << port << " 127.0.0.1\n"
                      << (me ? "user " + std::string(me->pw_name) + "\n" : std::string())
                      << (passwordFile.empty() ? "allow_anonymous true\n"
                                               : "allow_anonymous false\npassword_file " + passwordFile + "\n")
                      << (persistent ? "persistence true\npersistence_location " + dir + "/\nautosave_interval 1\n"
                                     : "persistence false\n")
                      // A subscriber that is back after the service must find every reading kept for it.
                      << "max_queued_messages 0\n"
                      << more;
  const char* exe = access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "/usr/bin/mosquitto";
  Process p({exe, "-c", conf}, dir + "/mosquitto.log");
  waitFor([&] { return canConnect(port); }, std::chrono::milliseconds(5000));
  return p;
}

struct Received {
  std::string topic, payload;
  bool retained = false;
  Clock::time_point at;
};

// Subscribes to everything, QoS 1; with a fixed id and no clean session it
// is handed what it missed while the broker was away.
class Subscriber {
 public:
  Subscriber(int port, const std::string& id = {}) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), id.empty(), this);
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* msg) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->got_.push_back({msg->topic, std::string(static_cast<const char*>(msg->payload), msg->payloadlen), msg->retain,
                         Clock::now()});
    });
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect(mosq_, "127.0.0.1", port, 5);
    mosquitto_loop_start(mosq_);
  }
  ~Subscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  void publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
  }
  std::vector<Received> all() const {
    std::lock_guard lock(mutex_);
    return got_;
  }
  std::vector<Received> on(const std::string& topic) const {
    std::vector<Received> out;
    for (auto& r : all())
      if (r.topic == topic) out.push_back(r);
    return out;
  }
  bool waitFor(const std::function<bool(const Received&)>& match, std::chrono::milliseconds limit) const {
    return servetest::waitFor(
        [&] {
          for (const auto& r : all())
            if (match(r)) return true;
          return false;
        },
        limit);
  }

 private:
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Received> got_;
};

// A datagram socket where systemd's notifications would go.
// Read all along on a thread of its own, as systemd reads it: a sender
// whose datagrams pile up unread blocks once the queue is full.
class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path_.copy(a.sun_path, sizeof a.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) > 0;) {
          std::lock_guard lock(mutex_);
          got_.emplace_back(buf, static_cast<size_t>(n));
        }
      }
    });
  }
  ~NotifySocket() {
    stop_ = true;
    reader_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Every datagram so far, each as sent.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  int count(const std::string& line) {
    int n = 0;
    for (const auto& m : messages())
      if (("\n" + m + "\n").find("\n" + line + "\n") != std::string::npos) ++n;
    return n;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> got_;
  std::thread reader_;
};

}  // namespace servetest
