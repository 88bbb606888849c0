#include "serve/ModbusTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "codec/RegisterMap.h"
#include "serve/RequestCheck.h"

namespace serve {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeader = 7;       // transaction id, protocol id, length, unit id
constexpr size_t kMaxLength = 254;  // unit id + a PDU of at most 253 bytes
constexpr size_t kReadChunk = 4096;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// What an answer needs of its request.
struct Head {
  uint16_t transaction = 0;
  uint8_t unit = 0;
  uint8_t function = 0;
};

Bytes frame(const Head& h, const Bytes& pdu) {
  Bytes b;
  b.reserve(kHeader + pdu.size());
  put16(b, h.transaction);
  put16(b, 0);
  put16(b, static_cast<uint16_t>(pdu.size() + 1));
  b.push_back(h.unit);
  b.insert(b.end(), pdu.begin(), pdu.end());
  return b;
}

Bytes exceptionFrame(const Head& h, uint8_t code) {
  return frame(h, Bytes{static_cast<uint8_t>(h.function | 0x80), code});
}

Bytes registersFrame(const Head& h, const uint16_t* regs, size_t n) {
  Bytes pdu{h.function, static_cast<uint8_t>(2 * n)};
  for (size_t i = 0; i < n; ++i) put16(pdu, regs[i]);
  return frame(h, pdu);
}

// 06 echoes register and value; 10 hex gives start and count.
Bytes writeFrame(const Head& h, const LineRequest& r) {
  Bytes pdu{h.function};
  put16(pdu, r.start);
  put16(pdu, h.function == 0x06 ? r.values.at(0) : r.count);
  return frame(h, pdu);
}

// The line's answer as the client gets it.
Bytes answerFrame(const Head& h, const LineRequest& r, const LineAnswer& a) {
  using modbus::Status;
  switch (a.error.status) {
    case Status::Ok:
      if (r.function != 0x03) return writeFrame(h, r);
      if (a.registers.size() != r.count) return exceptionFrame(h, kDeviceFailure);
      return registersFrame(h, a.registers.data(), a.registers.size());
    case Status::Exception:
      return exceptionFrame(h, static_cast<uint8_t>(a.error.exceptionCode));
    case Status::NoAnswer:
    case Status::BadCrc:
    case Status::WrongStation:
    case Status::WrongFunction:
    case Status::BadLength:
      return exceptionFrame(h, kTargetNoAnswer);
    case Status::PortError:
      return exceptionFrame(h, kPathUnavailable);
    case Status::BadInput:
      return exceptionFrame(h, kIllegalValue);
    default:
      return exceptionFrame(h, kDeviceFailure);
  }
}

// The request in a PDU, or the exception it earns as it stands.
struct Parsed {
  LineRequest request;
  uint8_t exception = 0;
};

Parsed parsePdu(uint8_t unit, const uint8_t* pdu, size_t n) {
  Parsed p;
  LineRequest& r = p.request;
  r.station = unit;
  r.function = pdu[0];
  auto bad = [&](uint8_t code) {
    p.exception = code;
    return p;
  };
  switch (r.function) {
    case 0x03:
      if (n != 5) return bad(kIllegalValue);
      r.start = be16(pdu + 1);
      r.count = be16(pdu + 3);
      return p;
    case 0x06:
      if (n != 5) return bad(kIllegalValue);
      r.start = be16(pdu + 1);
      r.count = 1;
      r.values = {be16(pdu + 3)};
      return p;
    case 0x10: {
      if (n < 6) return bad(kIllegalValue);
      r.start = be16(pdu + 1);
      r.count = be16(pdu + 3);
      const size_t bytes = pdu[5];
      if (bytes != 2u * r.count || n != 6 + bytes) return bad(kIllegalValue);
      for (size_t i = 0; i < r.count; ++i) r.values.push_back(be16(pdu + 6 + 2 * i));
      return p;
    }
    default:
      return bad(kIllegalFunction);
  }
}

int setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string& error) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "\"" + text + "\": [IPv6]:PORT expected";
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
      error = "\"" + text + "\": HOST:PORT expected (an IPv6 address in brackets)";
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    error = "\"" + text + "\": the host is missing";
    return std::nullopt;
  }
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(port) > 65535) {
    error = "\"" + text + "\": the port must be 0..65535";
    return std::nullopt;
  }
  return ListenAddress{host, std::stoi(port)};
}

// What line callbacks share with the server: they may run after the server
// is gone, so they hold this and not the server.
struct Mailbox {
  struct Done {
    uint64_t client;
    uint64_t seq;
    Bytes frame;
  };
  std::mutex mutex;
  std::vector<Done> done;
  int wakeWrite = -1;  // -1 once the server stopped: answers are dropped

  void post(Done d) {
    std::lock_guard lock(mutex);
    if (wakeWrite < 0) return;
    done.push_back(std::move(d));
    wake();
  }
  // With the mutex held. A full pipe already means "wake up".
  void wake() {
    const uint8_t b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &b, 1);
  }
};

struct ModbusTcpServer::Impl {
  struct Slot {
    uint64_t seq = 0;
    bool ready = false;
    bool onLine = false;  // waiting for a line's answer
    Bytes frame;
  };
  struct Client {
    uint64_t id = 0;
    int fd = -1;
    Bytes in;
    Bytes out;
    size_t outSent = 0;
    std::deque<Slot> slots;  // in request order; the front goes out first
    uint64_t nextSeq = 0;
    uint64_t lastActive = 0;  // the server's activity counter when it last sent something
    bool readClosed = false;  // the client half-closed: answer what is in, then close
    bool broken = false;      // closed at the end of this round
  };

  Impl(std::vector<ServedLine> l, ModbusTcpLimits lim) : limits(lim), lines(std::move(l)) {
    limits.maxClients = std::max<size_t>(limits.maxClients, 1);
    limits.maxQueuedPerClient = std::max<size_t>(limits.maxQueuedPerClient, 1);
  }

  // Set before the thread starts and after it ended.
  ModbusTcpLimits limits;
  int listenFd = -1;
  int wakeRead = -1;
  int boundPort = 0;
  std::thread thread;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();

  std::mutex linesMutex;  // held while the server thread calls a line
  std::vector<ServedLine> lines;

  mutable std::mutex statsMutex;
  Stats stats;

  // The server thread's own.
  std::vector<Client> clients;
  uint64_t nextClientId = 1;
  uint64_t activity = 0;
  bool stopping = false;
  // accept() failed for want of descriptors or memory: the listening socket
  // stays readable, so it is left alone until a connection closes or a
  // second has passed, instead of being asked again at once.
  bool acceptPaused = false;

  template <class F>
  void count(F f) {
    std::lock_guard lock(statsMutex);
    f(stats);
  }

  void run();
  void accept();
  void readFrom(Client& c);
  void parse(Client& c);
  void handle(Client& c, const Head& h, const uint8_t* pdu, size_t n);
  void complete(Client& c, uint64_t seq, Bytes frame);
  void writeTo(Client& c);
  void takeMail();
  void close(size_t index);
  // Reading stops at the cap of requests, or of answers the client has not
  // taken yet (a frame is at most 260 bytes).
  bool busy(const Client& c) const {
    return c.slots.size() >= limits.maxQueuedPerClient ||
           c.out.size() - c.outSent >= limits.maxQueuedPerClient * (6 + kMaxLength);
  }
};

ModbusTcpServer::ModbusTcpServer(std::vector<ServedLine> lines, ModbusTcpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(lines), limits)) {}

ModbusTcpServer::~ModbusTcpServer() { stop(); }

modbus::Result<void> ModbusTcpServer::start(const ListenAddress& address) {
  using modbus::makeError;
  using modbus::Status;
  if (impl_->thread.joinable()) return makeError(Status::BadInput, "the server is already listening");
  const std::string where = address.host + ":" + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int e = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); e != 0)
    return makeError(Status::PortError, "listen " + where + ": " + gai_strerror(e));
  std::string why = "no address";
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0 || setNonBlocking(fd) != 0) {
      why = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return makeError(Status::PortError, "listen " + where + ": " + why);

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  impl_->boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return makeError(Status::PortError, "listen " + where + ": " + why);
  }
  impl_->listenFd = fd;
  impl_->wakeRead = pipeFds[0];
  impl_->mailbox = std::make_shared<Mailbox>();
  impl_->mailbox->wakeWrite = pipeFds[1];
  impl_->stopping = false;
  impl_->thread = std::thread([this] { impl_->run(); });
  return modbus::success();
}

void ModbusTcpServer::stop() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->mailbox->mutex);
    impl_->stopping = true;  // read by the thread after it wakes, through the mutex
    impl_->mailbox->wake();
  }
  impl_->thread.join();
  for (size_t i = impl_->clients.size(); i-- > 0;) impl_->close(i);
  {
    std::lock_guard lock(impl_->mailbox->mutex);
    ::close(impl_->mailbox->wakeWrite);
    impl_->mailbox->wakeWrite = -1;
    impl_->mailbox->done.clear();
  }
  ::close(impl_->wakeRead);
  ::close(impl_->listenFd);
  impl_->wakeRead = impl_->listenFd = -1;
}

int ModbusTcpServer::port() const { return impl_->boundPort; }

void ModbusTcpServer::setLines(std::vector<ServedLine> lines) {
  std::lock_guard lock(impl_->linesMutex);
  impl_->lines = std::move(lines);
}

ModbusTcpServer::Stats ModbusTcpServer::stats() const {
  std::lock_guard lock(impl_->statsMutex);
  return impl_->stats;
}

void ModbusTcpServer::Impl::run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wakeRead, POLLIN, 0});
    fds.push_back({listenFd, short(acceptPaused ? 0 : POLLIN), 0});
    for (const Client& c : clients) {
      short events = 0;
      if (!busy(c) && !c.readClosed) events |= POLLIN;
      if (c.outSent < c.out.size()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    // Nothing else here runs by time: a wait ends with bytes, a connection
    // or an answer from a line.
    const int ready = ::poll(fds.data(), fds.size(), acceptPaused ? 1000 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;  // cannot wait any more: nothing sensible is left to do
    }
    if (ready == 0) acceptPaused = false;
    if (fds[0].revents) {
      uint8_t drain[64];
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
      {
        std::lock_guard lock(mailbox->mutex);
        if (stopping) return;
      }
      takeMail();
    }
    // The set of clients is as it was when the fds were made until here:
    // they are closed only at the end of the round, from the back.
    for (size_t i = 0; i < clients.size(); ++i) {
      const short re = fds[2 + i].revents;
      Client& c = clients[i];
      // Gone both ways (reset): no answer can reach it any more.
      if (re & (POLLHUP | POLLERR)) c.broken = true;
      if (!c.broken && (re & POLLIN)) readFrom(c);
      if (!c.broken && (re & POLLOUT)) writeTo(c);
    }
    for (size_t i = clients.size(); i-- > 0;) {
      const Client& c = clients[i];
      if (c.broken || (c.readClosed && c.slots.empty() && c.outSent >= c.out.size())) close(i);
    }
    if (fds[1].revents & POLLIN) accept();
  }
}

void ModbusTcpServer::Impl::accept() {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) acceptPaused = true;
      return;  // none left, or a connection that went before it was taken
    }
    if (clients.size() >= limits.maxClients) {
      // Room for the newcomer: the quietest client that waits for nothing.
      size_t quietest = clients.size();
      for (size_t i = 0; i < clients.size(); ++i) {
        const bool waiting = std::any_of(clients[i].slots.begin(), clients[i].slots.end(),
                                         [](const Slot& s) { return s.onLine; });
        if (!waiting && (quietest == clients.size() || clients[i].lastActive < clients[quietest].lastActive))
          quietest = i;
      }
      if (quietest == clients.size()) {
        ::close(fd);
        count([](Stats& s) { ++s.refused; });
        continue;
      }
      close(quietest);
      count([](Stats& s) { ++s.evicted; });
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Client c;
    c.id = nextClientId++;
    c.fd = fd;
    c.lastActive = ++activity;
    clients.push_back(std::move(c));
    count([&](Stats& s) {
      ++s.connections;
      s.clients = clients.size();
    });
  }
}

void ModbusTcpServer::Impl::readFrom(Client& c) {
  uint8_t buf[kReadChunk];
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
    return;
  }
  if (n == 0) {
    c.readClosed = true;
    return;
  }
  c.lastActive = ++activity;
  c.in.insert(c.in.end(), buf, buf + n);
  parse(c);
  if (!c.broken) writeTo(c);  // cached answers go at once
}

void ModbusTcpServer::Impl::parse(Client& c) {
  size_t at = 0;
  while (!busy(c) && c.in.size() - at >= kHeader) {
    const uint8_t* p = c.in.data() + at;
    const uint16_t protocol = be16(p + 2);
    const size_t length = be16(p + 4);
    // Out of step or not Modbus: no later byte of this stream can be trusted.
    if (protocol != 0 || length < 2 || length > kMaxLength) {
      count([](Stats& s) { ++s.badFrames; });
      c.broken = true;
      c.in.clear();
      return;
    }
    if (c.in.size() - at < 6 + length) break;  // the rest of the frame is still on its way
    const Head h{be16(p), p[6], p[7]};
    count([](Stats& s) { ++s.requests; });
    handle(c, h, p + 7, length - 1);
    at += 6 + length;
  }
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
}

void ModbusTcpServer::Impl::handle(Client& c, const Head& h, const uint8_t* pdu, size_t n) {
  Slot& slot = c.slots.emplace_back();
  slot.seq = c.nextSeq++;
  const uint64_t seq = slot.seq;
  // No broadcast: a write to every station would go unanswered and unchecked.
  if (h.unit == 0) return complete(c, seq, exceptionFrame(h, kIllegalFunction));
  Parsed parsed = parsePdu(h.unit, pdu, n);
  if (parsed.exception != 0) return complete(c, seq, exceptionFrame(h, parsed.exception));
  LineRequest& r = parsed.request;

  namespace RM = RegisterMap;
  const uint32_t end = uint32_t{r.start} + r.count;
  const bool temperatures =
      r.function == 0x03 && r.start >= RM::kTemperatureBase && end <= RM::kTemperatureBase + RM::kChannels;
  // Decided with the lines held, so that setLines() cannot take one away
  // meanwhile; the answer is sent after.
  std::optional<Bytes> now;
  {
    std::lock_guard lock(linesMutex);
    LineAccess* line = nullptr;
    for (const ServedLine& l : lines)
      if (l.line && std::find(l.stations.begin(), l.stations.end(), h.unit) != l.stations.end()) {
        line = l.line;
        break;
      }
    std::optional<std::array<uint16_t, 16>> fresh;
    if (!line) {
      now = exceptionFrame(h, kTargetNoAnswer);
    } else if (const uint8_t e = checkRequest(r); e != 0) {
      now = exceptionFrame(h, e);
    } else if (temperatures && (fresh = line->freshTemperatures(h.unit))) {
      count([](Stats& s) { ++s.cached; });
      now = registersFrame(h, fresh->data() + (r.start - RM::kTemperatureBase), r.count);
    } else if (line->lineDown()) {
      now = exceptionFrame(h, kPathUnavailable);
    } else {
      slot.onLine = true;
      count([](Stats& s) { ++s.queued; });
      std::weak_ptr<Mailbox> box = mailbox;
      const uint64_t client = c.id;
      LineRequest copy = r;
      line->submit(std::move(r), [box, client, seq, h, copy = std::move(copy)](LineAnswer a) {
        if (auto m = box.lock()) m->post({client, seq, answerFrame(h, copy, a)});
      });
    }
  }
  if (now) complete(c, seq, std::move(*now));
}

void ModbusTcpServer::Impl::complete(Client& c, uint64_t seq, Bytes f) {
  for (Slot& s : c.slots)
    if (s.seq == seq) {
      if (f.size() > kHeader && (f[kHeader] & 0x80)) count([](Stats& st) { ++st.exceptions; });
      s.frame = std::move(f);
      s.ready = true;
      s.onLine = false;
      break;
    }
  // Answers leave in the order of their requests.
  while (!c.slots.empty() && c.slots.front().ready) {
    const Bytes& f = c.slots.front().frame;
    c.out.insert(c.out.end(), f.begin(), f.end());
    c.slots.pop_front();
  }
}

void ModbusTcpServer::Impl::writeTo(Client& c) {
  while (c.outSent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
      return;  // the rest when poll says there is room
    }
    c.outSent += static_cast<size_t>(n);
  }
  c.out.clear();
  c.outSent = 0;
  c.lastActive = ++activity;
}

void ModbusTcpServer::Impl::takeMail() {
  std::vector<Mailbox::Done> done;
  {
    std::lock_guard lock(mailbox->mutex);
    done.swap(mailbox->done);
  }
  for (Mailbox::Done& d : done) {
    auto it = std::find_if(clients.begin(), clients.end(), [&](const Client& c) { return c.id == d.client; });
    if (it == clients.end() || it->broken) continue;  // the client left before its answer came
    complete(*it, d.seq, std::move(d.frame));
    // Room again: what the client sent meanwhile may go on.
    if (!busy(*it)) parse(*it);
    if (!it->broken) writeTo(*it);
  }
}

void ModbusTcpServer::Impl::close(size_t index) {
  ::close(clients[index].fd);
  acceptPaused = false;
  clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
  count([&](Stats& s) { s.clients = clients.size(); });
}

}  // namespace serve
