/*
 * Carries requests and replies over one non-blocking TCP connection, with the same logic on
 * Winsock and POSIX. connect() tries the host's addresses in turn under one deadline, and write()
 * calls it again by itself when the connection has been lost. Two flags steer this: wanted_ is set
 * by a successful connect and cleared by close(), and allows reconnecting; awaiting_ is set when
 * bytes go out and cleared when some arrive, and decides whether read() reports a lost connection
 * as an error.
 */
#include "platform/TcpLink.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {

namespace {

// A failed POSIX socket() and INVALID_SOCKET cast to intptr_t both equal this value.
constexpr intptr_t kNone = -1;

#ifdef _WIN32
using Sock = SOCKET;
Sock sockOf(intptr_t s) { return static_cast<Sock>(s); }
int lastSocketError() { return WSAGetLastError(); }
bool wouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
void closeSock(intptr_t s) { ::closesocket(sockOf(s)); }
bool setNonBlocking(intptr_t s) {
  u_long on = 1;
  return ::ioctlsocket(sockOf(s), FIONBIO, &on) == 0;
}
// select(), not WSAPoll: older Windows never reports a refused connect to
// WSAPoll, which would turn "refused" into a wait for the whole time-out.
// Only writability is asked for here.
int pollOne(intptr_t s, short /*events*/, int timeoutMs) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sockOf(s), &writable);
  // Winsock reports a failed connect in this set, not as writable. Either set gives 1, so the
  // caller must ask SO_ERROR how the connect ended.
  FD_SET(sockOf(s), &failed);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int r = ::select(0, nullptr, &writable, &failed, &tv);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
// Readable (or closed by the far end) within us; without a socket the time
// passes all the same.
int waitIn(intptr_t s, int64_t us) {
  // Winsock's select() refuses a call without sockets, hence Sleep. Microseconds are rounded up: 1
  // us sleeps 1 ms, 0 stays 0.
  if (s == kNone) {
    ::Sleep(static_cast<DWORD>((us + 999) / 1000));
    return 0;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sockOf(s), &readable);
  timeval tv{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
  return ::select(0, &readable, nullptr, nullptr, &tv) > 0 ? 1 : 0;
}
constexpr short kPollOut = 0;
constexpr int kSendFlags = 0;
std::string errorText(int e) { return "socket error " + std::to_string(e); }
// Winsock is started once for the program and never stopped: sockets may
// live until exit.
bool startNetwork() {
  // A static local is initialised once, even when several threads arrive together.
  static const bool started = [] {
    WSADATA d;
    return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return started;
}
#else
int sockOf(intptr_t s) { return static_cast<int>(s); }
int lastSocketError() { return errno; }
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }
void closeSock(intptr_t s) { ::close(static_cast<int>(s)); }
bool setNonBlocking(intptr_t s) {
  const int flags = ::fcntl(static_cast<int>(s), F_GETFL);
  return flags >= 0 && ::fcntl(static_cast<int>(s), F_SETFL, flags | O_NONBLOCK) == 0;
}
int pollOne(intptr_t s, short events, int timeoutMs) {
  pollfd p{static_cast<int>(s), events, 0};
  int r;
  do r = ::poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  // Error and hang-up events count as 1 too, so 1 means that something happened, not that the
  // connect succeeded.
  return r <= 0 ? r : (p.revents ? 1 : 0);
}
// Readable (or closed by the far end) within us; without a socket the time
// passes all the same.
int waitIn(intptr_t s, int64_t us) {
  // 1,500,000 us becomes 1 s and 500,000,000 ns.
  const timespec wait{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  if (s == kNone) {
    ::ppoll(nullptr, 0, &wait, nullptr);
    return 0;
  }
  pollfd p{static_cast<int>(s), POLLIN, 0};
  // A failed or interrupted wait gives 0, so the wait can end before its time.
  return ::ppoll(&p, 1, &wait, nullptr) > 0 ? 1 : 0;
}
constexpr short kPollOut = POLLOUT;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a dropped peer is an error, not SIGPIPE
std::string errorText(int e) { return std::strerror(e); }
bool startNetwork() { return true; }
#endif

// The steady clock keeps deadlines right when the system time is changed.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TcpLink::TcpLink(NetAddress address, int connectTimeoutMs)
    : address_(std::move(address)), connectTimeoutMs_(connectTimeoutMs), socket_(kNone) {}

TcpLink::~TcpLink() { close(); }

bool TcpLink::connected() const { return socket_ != kNone; }

// Clearing wanted_ makes this final: write() then returns kErrConnect until connect() has
// succeeded again.
void TcpLink::close() {
  if (socket_ != kNone) closeSock(socket_);
  socket_ = kNone;
  awaiting_ = false;
  wanted_ = false;
}

// Unlike close(), this leaves wanted_ alone, so the next write() may reconnect, and it keeps the
// reason in lastError_.
void TcpLink::dropped(const std::string& why) {
  if (socket_ != kNone) closeSock(socket_);
  socket_ = kNone;
  awaiting_ = false;
  lastError_ = why;
}

int TcpLink::connect() {
  if (socket_ != kNone) closeSock(socket_);
  socket_ = kNone;
  awaiting_ = false;
  if (!startNetwork()) {
    lastError_ = "network not available";
    return kErrIo;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(address_.port);
  if (::getaddrinfo(address_.host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    lastError_ = address_.host + ": unknown host";
    return kErrNoHost;
  }
  // The name lookup blocks and cannot be cut short, so a cancel is looked for as soon as it
  // returns.
  if (cancelled()) {
    ::freeaddrinfo(list);
    lastError_ = "connecting given up: stopping";
    return kErrConnect;
  }
  // Shared by all addresses: if the first uses 900 of 1000 ms, about 100 ms remain for the others.
  const int64_t deadline = nowMs() + connectTimeoutMs_;
  int result = kErrConnect;
  lastError_ = "connection failed";
  for (addrinfo* a = list; a && socket_ == kNone; a = a->ai_next) {
    const intptr_t s = static_cast<intptr_t>(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
#ifdef _WIN32
    if (sockOf(s) == INVALID_SOCKET) continue;
#else
    if (s < 0) continue;
    ::fcntl(static_cast<int>(s), F_SETFD, FD_CLOEXEC);
#endif
    // On a blocking socket, connect() could outlast the deadline and would not notice a cancel.
    if (!setNonBlocking(s)) {
      closeSock(s);
      continue;
    }
    int r = ::connect(sockOf(s), a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (r != 0 && wouldBlock(lastSocketError())) {
      // In slices, so that a cancel is seen soon.
      r = 0;
      // r stays 0 while slices run out with no outcome. With 250 ms left they last about 100, 100
      // and 50 ms.
      for (int64_t left; r == 0 && !cancelled() && (left = deadline - nowMs()) > 0;)
        r = pollOne(s, kPollOut, static_cast<int>(std::min<int64_t>(left, 100)));
      if (r == 0) {
        lastError_ = cancelled() ? "connecting given up: stopping"
                                 : "no connection within " + std::to_string(connectTimeoutMs_) + " ms";
        closeSock(s);
        if (cancelled()) break;
        continue;
      }
      // The poll also ends when the connect has failed; SO_ERROR tells the two cases apart.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(sockOf(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      r = r > 0 && err == 0 ? 0 : -1;
      if (r != 0) lastError_ = errorText(err);
    } else if (r != 0) {
      lastError_ = errorText(lastSocketError());
    }
    if (r != 0) {
      closeSock(s);
      continue;
    }
    // Requests are small and wait for their reply: no coalescing delay.
    int one = 1;
    ::setsockopt(sockOf(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Setting socket_ also ends the loop over the addresses.
    socket_ = s;
    result = 0;
  }
  ::freeaddrinfo(list);
  if (result == 0) {
    // wanted_ is already true only if an earlier connect succeeded with no close() since, so a
    // first connection is not counted.
    if (wanted_) ++reconnects_;
    wanted_ = true;
    lastError_.clear();
  }
  return result;
}

int TcpLink::read(uint8_t* buf, int len) {
  if (len < 0 || (len > 0 && !buf)) return kErrParam;
  // No connection reads as no data rather than as an error; reconnecting is left to write().
  if (socket_ == kNone || len == 0) return 0;
  const auto n = ::recv(sockOf(socket_), reinterpret_cast<char*>(buf), len, 0);
  if (n > 0) {
    // The first bytes of a reply end the waiting, so a drop in the middle of a reply returns 0
    // below.
    awaiting_ = false;
    return static_cast<int>(n);
  }
  // Kept here because dropped() clears the flag.
  const bool awaiting = awaiting_;
  // Zero means an orderly close by the far end; a zero len, which could look the same, has
  // returned above.
  if (n == 0) {
    dropped("connection closed by the far end");
    return awaiting ? kErrClosed : 0;
  }
  const int e = lastSocketError();
#ifdef _WIN32
  if (e == WSAEWOULDBLOCK || e == WSAEINTR) return 0;
  const bool reset = e == WSAECONNRESET || e == WSAECONNABORTED;
#else
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return 0;
  const bool reset = e == ECONNRESET;
#endif
  dropped(reset ? "connection reset by the far end" : errorText(e));
  // With no reply due, losing the connection is no error: the next write() opens a new one.
  if (!awaiting) return 0;
  return reset ? kErrClosed : kErrIo;
}

int TcpLink::waitReadable(int64_t timeoutUs) { return waitIn(socket_, std::max<int64_t>(0, timeoutUs)); }

int TcpLink::write(const uint8_t* buf, int len, int writeTimeoutMs) {
  if (len < 0 || (len > 0 && !buf)) return kErrParam;
  if (socket_ == kNone) {
    if (!wanted_) return kErrConnect;
    if (int r = connect(); r != 0) return r;
  }
  // Taken after the reconnect above, whose time therefore does not count against the write
  // time-out.
  const int64_t deadline = nowMs() + writeTimeoutMs;
  int done = 0;
  bool again = false;
  while (done < len) {
    const auto n = ::send(sockOf(socket_), reinterpret_cast<const char*>(buf) + done, len - done, kSendFlags);
    if (n > 0) {
      // send() may take only a part: after 8 of 12 bytes, the next round sends 4 from offset 8.
      done += static_cast<int>(n);
      awaiting_ = true;
      continue;
    }
    const int e = lastSocketError();
    if (n < 0 && wouldBlock(e)) {
      const int64_t left = deadline - nowMs();
      // When time runs out, the loop ends and the count sent so far is returned, which may be 0.
      if (left <= 0 || pollOne(socket_, kPollOut, static_cast<int>(left)) <= 0) break;
      continue;
    }
#ifndef _WIN32
    if (n < 0 && e == EINTR) continue;
#endif
    // A connection the far end dropped since the last request: once more on
    // a new one, unless part of the request already went out on the old.
    dropped(errorText(e));
    // After a partial send, the count is returned, since the rest alone would be a fragment on a
    // new connection. The again flag limits the retry to one.
    if (done > 0 || again) return done > 0 ? done : kErrConnect;
    again = true;
    if (int r = connect(); r != 0) return r;
  }
  return done;
}

}  // namespace platform
