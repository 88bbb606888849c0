#pragma once
#include <fcntl.h>
#include <modbus/modbus.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A libmodbus RTU slave on the master side of a fresh pty, on its own thread.
// The tool opens slavePath(). A slave descriptor is held so the tool's close
// does not hang the line up.
class LibmodbusSlave {
 public:
  static constexpr int kRegisters = 0x0678;  // 0..0x0677: the whole map

  explicit LibmodbusSlave(int station = 1) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    held_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (held_ < 0 || tcgetattr(held_, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(held_, TCSANOW, &t);
    map_ = modbus_mapping_new(0, 0, kRegisters, 0);
    ctx_ = modbus_new_rtu("pty", 9600, 'N', 8, 1);
    if (!map_ || !ctx_) return;
    modbus_set_socket(ctx_, master_);
    modbus_set_slave(ctx_, station);
    // libmodbus 3.1.6 ignores what follows a frame for another station
    // within this time-out; short, so nothing of the tool's is lost.
    modbus_set_response_timeout(ctx_, 0, 20000);
    modbus_set_indication_timeout(ctx_, 0, 50000);
    thread_ = std::thread([this] { serve(); });
  }
  ~LibmodbusSlave() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (ctx_) modbus_free(ctx_);  // frees, does not close the descriptor
    if (map_) modbus_mapping_free(map_);
    if (held_ >= 0) ::close(held_);
    if (master_ >= 0) ::close(master_);
  }
  LibmodbusSlave(const LibmodbusSlave&) = delete;
  LibmodbusSlave& operator=(const LibmodbusSlave&) = delete;

  bool ok() const { return thread_.joinable(); }
  const std::string& slavePath() const { return path_; }
  void set(int reg, uint16_t v) {
    std::lock_guard lock(mutex_);
    map_->tab_registers[reg] = v;
  }
  std::vector<uint16_t> registers() const {
    std::lock_guard lock(mutex_);
    return {map_->tab_registers, map_->tab_registers + kRegisters};
  }
  int replies() const { return replies_.load(); }

 private:
  void serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
      const int rc = modbus_receive(ctx_, query);
      if (rc > 0) {
        std::lock_guard lock(mutex_);
        if (modbus_reply(ctx_, query, rc, map_) > 0) ++replies_;
      }
      // rc 0: a frame for another station; -1: time-out or a bad frame.
    }
  }

  int master_ = -1, held_ = -1;
  std::string path_;
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* map_ = nullptr;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> replies_{0};
};
