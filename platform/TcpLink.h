#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/NetAddress.h"

namespace platform {

// One TCP connection that stands in for a serial line: reads never block,
// writes wait at most the write time-out. A connection that the far end
// closes or resets while bytes written since the last ones read await their
// answer is an error of the read that finds it (kErrClosed, once: a server
// that accepts and hangs up is no silent module). Found between exchanges
// (a device server's idle time-out, a restart) it only drops the connection.
// Either way the next write makes it again. POSIX sockets or Winsock,
// nowhere else.
class TcpLink {
 public:
  // Same values as the serial backends' errors (the master words them).
  enum Error {
    kErrNoHost = -2,     // the name does not resolve
    kErrConnect = -3,    // refused, unreachable or no answer within the time-out
    kErrParam = -5,
    kErrIo = -8,
    kErrClosed = -9,     // the far end closed or reset the connection
  };
  static constexpr int kDefaultConnectTimeoutMs = 3000;

  explicit TcpLink(NetAddress address, int connectTimeoutMs = kDefaultConnectTimeoutMs);
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Connects (waits at most the connect time-out); 0 or a negative Error.
  int connect();
  // While *cancel is true a connect gives up (kErrConnect) within 100 ms:
  // a program that stops does not wait out the time-out. nullptr: never.
  void setCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  void close();
  bool connected() const;
  // Bytes waiting (never blocks), 0 when none or when not connected.
  // Awaiting an answer: kErrClosed when the far end closed the connection,
  // kErrIo when it failed otherwise (lastError() says how); either way, and
  // between exchanges as 0, the connection is closed here.
  int read(uint8_t* buf, int len);
  // Returns once bytes (or the far end's close) wait to be read: 1, or 0 when
  // timeoutUs passed first. Without a connection (dropped, not yet made
  // again) it lets the time pass, so a caller's wait never spins.
  int waitReadable(int64_t timeoutUs);
  // All of `buf` within writeTimeoutMs; reconnects first when the
  // connection was lost. Bytes written, or a negative Error.
  int write(const uint8_t* buf, int len, int writeTimeoutMs);

  const NetAddress& address() const { return address_; }
  // Connections made again after a drop, and what the last failure was.
  uint64_t reconnects() const { return reconnects_; }
  const std::string& lastError() const { return lastError_; }

 private:
  void dropped(const std::string& why);
  bool cancelled() const { return cancel_ && cancel_->load(); }

  NetAddress address_;
  int connectTimeoutMs_;
  const std::atomic<bool>* cancel_ = nullptr;
  intptr_t socket_;  // -1 when not connected
  bool wanted_ = false;  // connect() succeeded once and close() was not called since
  bool awaiting_ = false;  // bytes written on this connection since the last ones read
  uint64_t reconnects_ = 0;
  std::string lastError_;
};

}  // namespace platform
