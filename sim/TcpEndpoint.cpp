/*
 * Offers the simulated line over TCP to one client at a time, as bare RTU bytes or as Modbus TCP.
 * In Modbus TCP mode read() turns each whole request into an RTU frame with a CRC and remembers
 * its transaction id; write() gathers reply bytes until a frame is whole, then swaps the CRC for a
 * header with that id. The frame buffers and ids end with the connection, while the reply counters
 * run on across clients. Those counters decide when an old reply is repeated or the connection is
 * cut.
 */
#include "sim/TcpEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/Module1.h"

namespace sim {

namespace {


// Length of the RTU reply that starts `b`, 0 while it cannot be told yet.
size_t rtuReplyLength(const std::vector<uint8_t>& b) {
  // The length follows from the function code: an exception is station, function, code and CRC, 5
  // bytes. A read reply adds its byte count, so 32 data bytes make 37. The write replies 0x06 and
  // 0x10 have a fixed 8.
  if (b.size() < 2) return 0;
  if (b[1] & 0x80) return 5;
  if (b[1] == 0x03) return b.size() >= 3 ? 5 + size_t{b[2]} : 0;
  if (b[1] == 0x06 || b[1] == 0x10) return 8;
  // Any other function: wherever a CRC first holds.
  for (size_t n = 4; n <= b.size(); ++n)
    if (Module1::CheckCRC(b.data(), b.size(), static_cast<int>(n))) return n;
  return 0;
}

}  // namespace

bool parseListenAddress(const std::string& text, std::string& host, int& port, std::string& error) {
  std::string portText = text;
  host = "127.0.0.1";
  // The last colon splits host and port, so "[::1]:502" gives "::1" and 502 once the brackets are
  // off. A bare "502" keeps the loopback host.
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) {
      error = text + ": HOST:PORT or PORT";
      return false;
    }
  }
  char* end = nullptr;
  // For an empty port strtol() is not called and `end` stays null, hence the test of `end` before
  // it is read. Text such as "80x" fails because `end` stops at the 'x'.
  const long p = portText.empty() ? -1 : std::strtol(portText.c_str(), &end, 10);
  if (p < 0 || p > 65535 || (end && *end != '\0')) {
    error = text + ": TCP port 0..65535 (0: any free one)";
    return false;
  }
  port = static_cast<int>(p);
  return true;
}

std::unique_ptr<TcpEndpoint> TcpEndpoint::listen(const Options& options, std::string& error) {
  std::unique_ptr<TcpEndpoint> e(new TcpEndpoint);
  e->options_ = options;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is passed as a number, so no service name is looked up.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(options.port);
  if (const int r = getaddrinfo(options.host.c_str(), service.c_str(), &hints, &list); r != 0 || !list) {
    error = options.host + ": " + gai_strerror(r);
    return nullptr;
  }
  // The addresses are tried in order and the first that can be bound and listened on wins; a
  // failed one is closed before the next.
  for (addrinfo* a = list; a && e->listener_ < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s, 4) != 0) {
      error = sysError(options.host + ":" + service);
      ::close(s);
      continue;
    }
    // The port is asked back from the socket, because with port 0 the system picks one and
    // describe() has to show the real number.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    e->port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    e->listener_ = s;
  }
  freeaddrinfo(list);
  if (e->listener_ < 0) return nullptr;
  return e;
}

TcpEndpoint::~TcpEndpoint() {
  dropClient();
  if (listener_ >= 0) ::close(listener_);
}

void TcpEndpoint::dropClient() {
  // The buffers go with the client, or half a frame from the old connection would be joined to the
  // first bytes of the next. `previous_` and the counters are kept.
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  inFrame_.clear();
  outFrame_.clear();
  ready_.clear();
  ids_.clear();
}

bool TcpEndpoint::accept(std::string& note) {
  const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (c < 0) {
    // With no connection waiting the call just returns false and leaves `note` alone.
    if (errno != EAGAIN && errno != EINTR) note = sysError("accept");
    return false;
  }
  // The note is chosen before dropClient(), which resets `client_` and would make every connection
  // look like the first.
  note = client_ >= 0 ? "client replaced by a new connection" : "client connected";
  dropClient();
  // Small writes then leave at once; otherwise the system could hold them back to join them, which
  // would blur the pacing of replies.
  const int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_ = c;
  return true;
}

bool TcpEndpoint::peerClosed(std::string& note) {
  note = "client closed the connection";
  // The listener stays open, so another client can connect afterwards.
  dropClient();
  return true;
}

long TcpEndpoint::read(uint8_t* buf, size_t len) {
  // Having no client looks like a quiet line, not like a failure.
  if (client_ < 0) {
    errno = EAGAIN;
    return -1;
  }
  if (options_.mode == Mode::Raw) return static_cast<long>(::recv(client_, buf, len, 0));
  uint8_t in[512];
  const ssize_t n = ::recv(client_, in, sizeof in, 0);
  if (n <= 0) return n;
  inFrame_.insert(inFrame_.end(), in, in + n);
  // Whole MBAP frames become RTU requests with their CRC.
  while (inFrame_.size() >= 6) {
    // The length field is big-endian and counts the bytes after it: the unit id and up to 253
    // bytes of function and data, hence 254 at most. A length of 6 makes a frame of 12 bytes.
    const size_t length = size_t{inFrame_[4]} << 8 | inFrame_[5];
    if (length < 2 || length > 254) {
      inFrame_.clear();  // out of step: start again with what comes next
      break;
    }
    // The rest has not arrived yet; the part stays in `inFrame_` for the next call.
    if (inFrame_.size() < 6 + length) break;
    // One request at a time, as a gateway passes them to its line: a client
    // that sends the next one has given up on the one before, which the
    // module did not answer (another station, a broadcast).
    ids_.clear();
    ids_.push_back(static_cast<uint16_t>(inFrame_[0] << 8 | inFrame_[1]));
    // The unit id and what follows have the same layout as an RTU frame without its CRC, so 01 03
    // 00 00 00 02 only needs the two CRC bytes to become an 8-byte request.
    Module1::ByteArray rtu(inFrame_.begin() + 6, inFrame_.begin() + 6 + static_cast<long>(length));
    rtu = Module1::WithCRC(std::move(rtu));
    ready_.insert(ready_.end(), rtu.begin(), rtu.end());
    inFrame_.erase(inFrame_.begin(), inFrame_.begin() + 6 + static_cast<long>(length));
  }
  if (ready_.empty()) {
    // Bytes came in but no whole request yet. Returning 0 instead would read as a closed
    // connection.
    errno = EAGAIN;
    return -1;
  }
  const size_t take = std::min(len, ready_.size());
  std::memcpy(buf, ready_.data(), take);
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<long>(take));
  return static_cast<long>(take);
}

long TcpEndpoint::sendAll(const uint8_t* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE, which would end the process by
    // default.
    const ssize_t n = ::send(client_, buf + done, len - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A client that reads nothing, or is gone: the rest is lost, as on a line.
    break;
  }
  // The full length is reported even when bytes were lost, so a slow or missing client does not
  // look like a failed line.
  return static_cast<long>(len);
}

long TcpEndpoint::write(const uint8_t* buf, size_t len) {
  // No client: the bytes go nowhere, like a reply on a line nobody listens to.
  if (client_ < 0) return static_cast<long>(len);
  if (options_.mode == Mode::Raw) {
    // Whole replies are told by their length, as for Modbus TCP below.
    sendAll(buf, len);
    // The bytes have already gone out; this copy serves only to count whole replies.
    outFrame_.insert(outFrame_.end(), buf, buf + len);
    for (size_t n = rtuReplyLength(outFrame_); n > 0 && outFrame_.size() >= n; n = rtuReplyLength(outFrame_)) {
      outFrame_.erase(outFrame_.begin(), outFrame_.begin() + static_cast<long>(n));
      replied();
      if (client_ < 0) break;
    }
    if (outFrame_.size() > 512) outFrame_.clear();  // garbage that makes no frame
    return static_cast<long>(len);
  }
  outFrame_.insert(outFrame_.end(), buf, buf + len);
  // A paced reply may arrive in several pieces, so nothing is sent until a whole frame is there.
  for (size_t n = rtuReplyLength(outFrame_); n > 0 && outFrame_.size() >= n; n = rtuReplyLength(outFrame_)) {
    if (ids_.empty()) {  // no request waits for it: a gateway drops it
      outFrame_.erase(outFrame_.begin(), outFrame_.begin() + static_cast<long>(n));
      continue;
    }
    const uint16_t id = ids_.front();
    ids_.pop_front();
    // A 37-byte RTU reply leaves a body of 35, so the length field is 0x0023 and the frame sent
    // has 41 bytes.
    const size_t body = n - 2;  // the CRC stays behind
    std::vector<uint8_t> frame = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0,
                                  static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)};
    frame.insert(frame.end(), outFrame_.begin(), outFrame_.begin() + static_cast<long>(body));
    outFrame_.erase(outFrame_.begin(), outFrame_.begin() + static_cast<long>(n));
    ++replies_;
    // With staleEvery 3, replies 3 and 6 are each preceded by the frame sent before them, still
    // with its old transaction id. The very first reply has nothing to repeat.
    if (options_.staleEvery > 0 && replies_ % static_cast<uint64_t>(options_.staleEvery) == 0 && !previous_.empty())
      sendAll(previous_.data(), previous_.size());
    sendAll(frame.data(), frame.size());
    previous_ = std::move(frame);
    // May drop the client and clear `outFrame_`, so `client_` is tested again before going on.
    replied();
    if (client_ < 0) break;
  }
  return static_cast<long>(len);
}

void TcpEndpoint::replied() {
  // Counts whole replies in both modes. With dropEvery 2 the connection is cut after replies 2, 4
  // and so on, once each has been handed to the socket.
  ++rawWrites_;
  if (options_.dropEvery > 0 && rawWrites_ % static_cast<uint64_t>(options_.dropEvery) == 0) dropClient();
}

std::string TcpEndpoint::describe() const {
  // A host with a colon is an IPv6 address and needs brackets, or its end could not be told from
  // the port.
  const std::string where = (options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host) +
                            ":" + std::to_string(port_);
  return options_.mode == Mode::Raw ? "tcp://" + where + " (RTU over TCP)" : "mbtcp://" + where + " (Modbus TCP)";
}

}  // namespace sim
