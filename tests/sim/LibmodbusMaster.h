#pragma once
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <string>

// A libmodbus RTU master on a tty path, closed when it goes.
class LibmodbusMaster {
 public:
  LibmodbusMaster(const std::string& path, int baud, int stopBits, int slave, int timeoutMs = 1000) {
    ctx_ = modbus_new_rtu(path.c_str(), baud, 'N', 8, stopBits);
    if (!ctx_) return;
    modbus_set_slave(ctx_, slave);
    modbus_set_response_timeout(ctx_, 0, static_cast<uint32_t>(timeoutMs) * 1000);
    if (modbus_connect(ctx_) != 0) {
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
  void setTimeoutMs(int ms) { modbus_set_response_timeout(ctx_, 0, static_cast<uint32_t>(ms) * 1000); }

 private:
  modbus_t* ctx_ = nullptr;
};
