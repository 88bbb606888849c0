#pragma once
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <string>

// A libmodbus RTU master on a tty path, closed when it goes.
class LibmodbusMaster {
 public:
  // For requests that are answered: a loaded machine (sanitizers, other
  // builds) can hold a pty round trip up far beyond its line time, and a reply
  // that comes after the master gave up is read as the answer to the next
  // request. The wait ends with the reply; only an unanswered request waits it
  // out, and those tests give their own short time-out.
  static constexpr int kReplyTimeoutMs = 10000;
  // Between the bytes of one reply, which the module's thread paces.
  static constexpr int kByteTimeoutMs = 2000;

  LibmodbusMaster(const std::string& path, int baud, int stopBits, int slave, int timeoutMs = kReplyTimeoutMs) {
    ctx_ = modbus_new_rtu(path.c_str(), baud, 'N', 8, stopBits);
    if (!ctx_) return;
    modbus_set_slave(ctx_, slave);
    if (!setTimeoutMs(timeoutMs) || modbus_set_byte_timeout(ctx_, kByteTimeoutMs / 1000, 0) != 0 ||
        modbus_connect(ctx_) != 0) {
      modbus_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~LibmodbusMaster() {
    if (ctx_) {
      modbus_close(ctx_);
      modbus_free(ctx_);
    }
  }
  LibmodbusMaster(const LibmodbusMaster&) = delete;
  LibmodbusMaster& operator=(const LibmodbusMaster&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  modbus_t* ctx() const { return ctx_; }
  void setSlave(int s) { modbus_set_slave(ctx_, s); }
  // libmodbus refuses (and ignores) 1 000 000 us or more: whole seconds apart.
  bool setTimeoutMs(int ms) {
    return modbus_set_response_timeout(ctx_, static_cast<uint32_t>(ms / 1000),
                                       static_cast<uint32_t>(ms % 1000) * 1000) == 0;
  }

 private:
  modbus_t* ctx_ = nullptr;
};
