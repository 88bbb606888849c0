#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Clients of the server under test on loopback: libmodbus for what a SCADA
// sends, a raw socket for frames that libmodbus will not send. Waits are
// bounded; nothing here sleeps.
namespace servetest {

constexpr int kWaitMs = 5000;

// A libmodbus TCP client connected to 127.0.0.1:port, closed when it goes.
class LibmodbusClient {
 public:
  LibmodbusClient(int port, int unit) {
    ctx_ = modbus_new_tcp("127.0.0.1", port);
    if (!ctx_) return;
    modbus_set_slave(ctx_, unit);
    modbus_set_response_timeout(ctx_, kWaitMs / 1000, 0);
    if (modbus_connect(ctx_) != 0) {
      modbus_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~LibmodbusClient() {
    if (ctx_) {
      modbus_close(ctx_);
      modbus_free(ctx_);
    }
  }
  LibmodbusClient(const LibmodbusClient&) = delete;
  LibmodbusClient& operator=(const LibmodbusClient&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  modbus_t* ctx() const { return ctx_; }
  void unit(int u) { modbus_set_slave(ctx_, u); }

  // The registers, or the exception code (negative: another failure).
  struct Read {
    std::vector<uint16_t> regs;
    int exception = 0;
  };
  Read read(uint16_t start, int count) {
    Read r;
    r.regs.resize(static_cast<size_t>(count));
    if (modbus_read_registers(ctx_, start, count, r.regs.data()) == count) return r;
    r.regs.clear();
    r.exception = exceptionOfErrno();
    return r;
  }
  // 0, the exception code, or negative.
  int write(uint16_t address, uint16_t value) {
    return modbus_write_register(ctx_, address, value) == 1 ? 0 : exceptionOfErrno();
  }
  int writeMany(uint16_t start, const std::vector<uint16_t>& values) {
    const int n = static_cast<int>(values.size());
    return modbus_write_registers(ctx_, start, n, values.data()) == n ? 0 : exceptionOfErrno();
  }

 private:
  static int exceptionOfErrno() {
    if (errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 0x20) return errno - MODBUS_ENOBASE;
    return -errno;
  }
  modbus_t* ctx_ = nullptr;
};

// Bytes as they go on the wire.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool ok() const { return fd_ >= 0; }
  void send(const std::vector<uint8_t>& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // One MBAP frame, nullopt when none came within the wait or the server
  // closed the connection (closed() tells which).
  std::optional<std::vector<uint8_t>> frame(int waitMs = kWaitMs) {
    std::vector<uint8_t> f;
    if (!take(f, 7, waitMs)) return std::nullopt;
    const size_t len = static_cast<size_t>(f[4] << 8 | f[5]);
    if (!take(f, 6 + len, waitMs)) return std::nullopt;
    return f;
  }
  // True once the server closed its side (within the wait).
  bool closedWithin(int waitMs = kWaitMs) {
    std::vector<uint8_t> f;
    return !take(f, 1, waitMs) && closed_;
  }
  bool closed() const { return closed_; }

 private:
  bool take(std::vector<uint8_t>& f, size_t want, int waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (f.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      uint8_t b[512];
      const ssize_t n = ::recv(fd_, b, std::min(sizeof b, want - f.size()), 0);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      f.insert(f.end(), b, b + n);
    }
    return true;
  }
  int fd_ = -1;
  bool closed_ = false;
};

// An MBAP request: transaction id, unit, PDU.
inline std::vector<uint8_t> mbap(uint16_t tid, uint8_t unit, const std::vector<uint8_t>& pdu, uint16_t protocol = 0) {
  std::vector<uint8_t> b{uint8_t(tid >> 8), uint8_t(tid), uint8_t(protocol >> 8), uint8_t(protocol),
                         uint8_t((pdu.size() + 1) >> 8), uint8_t(pdu.size() + 1), unit};
  b.insert(b.end(), pdu.begin(), pdu.end());
  return b;
}
inline std::vector<uint8_t> readPdu(uint16_t start, uint16_t count) {
  return {0x03, uint8_t(start >> 8), uint8_t(start), uint8_t(count >> 8), uint8_t(count)};
}

}  // namespace servetest
