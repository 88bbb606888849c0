#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace diagtest {

// An RS-485 line between ptys: what the master's pty or the module's
// device sends reaches every other party, as on a shared bus, and the
// listener's pty gets all of it. Whatever the listener writes is counted
// and goes nowhere.
class PtyBus {
 public:
  // `modulePath`: the virtual module's pty, opened as a PC would at `speed`.
  PtyBus(const std::string& modulePath, speed_t speed) {
    module_ = ::open(modulePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (module_ < 0) return;
    termios t{};
    tcgetattr(module_, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(module_, TCSANOW, &t);
    if (!makePty(master_, masterPath_) || !makePty(listener_, listenerPath_) || ::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~PtyBus() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {module_, master_, listener_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  PtyBus(const PtyBus&) = delete;
  PtyBus& operator=(const PtyBus&) = delete;

  bool ok() const { return thread_.joinable(); }
  const std::string& masterPath() const { return masterPath_; }
  const std::string& listenerPath() const { return listenerPath_; }
  uint64_t bytesFromListener() const { return fromListener_.load(); }
  uint64_t bytesOnLine() const { return onLine_.load(); }

 private:
  static bool makePty(int& fd, std::string& path) {
    fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) return false;
    const char* name = ::ptsname(fd);
    if (!name) return false;
    path = name;
    // Held open here too, so that the party's pty never hangs up while it is
    // closed; never read. Raw from the start, as a serial device is: a pty's
    // own echo of bytes that came before its party set it up would be counted
    // as that party's writing.
    const int held = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (held < 0) return false;
    termios t{};
    if (tcgetattr(held, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(held, TCSANOW, &t) == 0;
  }
  static void put(int fd, const uint8_t* b, size_t n) {
    // A party that does not read loses bytes, as on a real line.
    while (n > 0) {
      const ssize_t w = ::write(fd, b, n);
      if (w <= 0) return;
      b += w;
      n -= static_cast<size_t>(w);
    }
  }
  void run() {
    uint8_t buf[512];
    for (;;) {
      pollfd fds[4] = {{module_, POLLIN, 0}, {master_, POLLIN, 0}, {listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 4, 1000) < 0) continue;
      if (fds[3].revents) return;
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(module_, buf, sizeof buf);
        if (n > 0) {
          onLine_ += static_cast<uint64_t>(n);
          put(master_, buf, static_cast<size_t>(n));
          put(listener_, buf, static_cast<size_t>(n));
        }
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
          onLine_ += static_cast<uint64_t>(n);
          put(module_, buf, static_cast<size_t>(n));
          put(listener_, buf, static_cast<size_t>(n));
        }
      }
      if (fds[2].revents & POLLIN) {
        const ssize_t n = ::read(listener_, buf, sizeof buf);
        if (n > 0) fromListener_ += static_cast<uint64_t>(n);
      }
    }
  }

  int module_ = -1, master_ = -1, listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string masterPath_, listenerPath_;
  std::thread thread_;
  std::atomic<uint64_t> fromListener_{0}, onLine_{0};
};

}  // namespace diagtest
