#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/Endpoint.h"

namespace sim {

// The module behind a network: a listening TCP socket that takes one client
// at a time (a new one replaces the one before, as a device server does when
// its client went away without closing). Raw: the line's RTU bytes pass as
// they are, like a serial device server. Modbus TCP: the endpoint is the
// gateway, turning MBAP frames into RTU requests for the module and its RTU
// replies back into MBAP frames with the request's transaction id.
//
// The line settings are the module's own (a gateway's serial side is set up
// for its module): peerLine() is nullopt, so the module hears every request.
class TcpEndpoint final : public Endpoint {
 public:
  enum class Mode { Raw, ModbusTcp };
  struct Options {
    Mode mode = Mode::Raw;
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port (see port())
    // Modbus TCP fault: every Nth reply goes out after a copy of the reply
    // before it under that reply's transaction id (a gateway that answers
    // late); 0: never.
    int staleEvery = 0;
    // Fault of either mode: the connection is closed after every Nth reply
    // (a device server that restarts); 0: never.
    int dropEvery = 0;
  };
  static std::unique_ptr<TcpEndpoint> listen(const Options& options, std::string& error);
  ~TcpEndpoint() override;

  int fd() const override { return client_; }
  int listenFd() const override { return listener_; }
  bool accept(std::string& note) override;
  bool peerClosed(std::string& note) override;
  long read(uint8_t* buf, size_t len) override;
  long write(const uint8_t* buf, size_t len) override;
  std::optional<PeerLine> peerLine() override { return std::nullopt; }
  bool apply(const CommSettings&, std::string&) override { return true; }
  std::string describe() const override;
  // Paced as on the line: a gateway's MBAP reply goes out whole once the
  // module's RTU reply has come in over its serial side.
  bool selfPaced() const override { return false; }
  int port() const { return port_; }

 private:
  TcpEndpoint() = default;
  void dropClient();
  long sendAll(const uint8_t* buf, size_t len);
  // After a whole reply went out: the drop fault.
  void replied();

  Options options_;
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  // Modbus TCP: bytes of a frame not yet whole each way, and the transaction
  // ids of requests handed to the module, oldest first.
  std::vector<uint8_t> inFrame_, outFrame_, ready_;
  std::deque<uint16_t> ids_;
  uint64_t replies_ = 0;  // Modbus TCP frames sent
  uint64_t rawWrites_ = 0;  // raw: replies written (the loop writes each whole or paced)
  std::vector<uint8_t> previous_;  // last MBAP reply sent
};

// "PORT" or "HOST:PORT" of --tcp/--mbtcp; a bare port listens on 127.0.0.1.
bool parseListenAddress(const std::string& text, std::string& host, int& port, std::string& error);

}  // namespace sim
