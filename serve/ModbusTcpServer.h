#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus/Result.h"
#include "serve/LineAccess.h"

// The module's register map served to any number of Modbus TCP clients at
// once, unit id = station address. Temperature reads are answered from the
// lines' cache; everything else is queued onto the line that has the
// station and its answer goes back to the client that asked, in order.
// POSIX sockets and poll() on the server's own thread; no Qt.
namespace serve {

// One line and the stations the server routes to it. The line must outlive
// the server, or setLines() that no longer names it.
struct ServedLine {
  LineAccess* line = nullptr;
  std::vector<int> stations;  // 1..247; a station on two lines goes to the first
};

struct ModbusTcpLimits {
  // Connections at once. A client beyond them takes the place of the one
  // that has been quiet longest and has nothing on a line; when every one
  // is waiting for a line, the newcomer is closed.
  size_t maxClients = 32;
  // Requests of one client read and not yet answered. At the cap the
  // server stops reading that client (TCP holds the rest), so a client that
  // floods or never reads its answers holds no more than this.
  size_t maxQueuedPerClient = 16;
};

// HOST:PORT as the config writes it: "127.0.0.1:1502", "0.0.0.0:502",
// "[::1]:1502", "localhost:1502"; port 0 takes a free one.
struct ListenAddress {
  std::string host;
  int port = 0;
};
std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string& error);

class ModbusTcpServer {
 public:
  struct Stats {
    uint64_t connections = 0;       // accepted since start
    uint64_t refused = 0;           // closed at once: every place was waiting for a line
    uint64_t evicted = 0;           // closed to make room for a newcomer
    uint64_t badFrames = 0;         // connections closed for a protocol id or length no frame has
    uint64_t requests = 0;          // frames read
    uint64_t cached = 0;            // answered from a line's cache
    uint64_t queued = 0;            // put on a line
    uint64_t exceptions = 0;        // answered with an exception (ours or the module's)
    size_t clients = 0;             // connected now
  };

  explicit ModbusTcpServer(std::vector<ServedLine> lines, ModbusTcpLimits limits = {});
  ~ModbusTcpServer();  // stop()
  ModbusTcpServer(const ModbusTcpServer&) = delete;
  ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

  // Binds and listens on `address`, then serves on a thread of its own.
  // PortError when the address cannot be bound (in use, no such host).
  modbus::Result<void> start(const ListenAddress& address);
  // Closes every connection and ends the thread. Answers that a line gives
  // later are dropped. Safe to call twice.
  void stop();
  // The port bound by start() (the one chosen for port 0); 0 before.
  int port() const;

  // Replaces the lines (the service's reload). Requests already on an old
  // line still get their answer; after this returns the server calls no
  // line that `lines` does not name.
  void setLines(std::vector<ServedLine> lines);

  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace serve
