// Network ports: the port text, and a TCP port of the transport layer against
// a listening socket of the test on loopback (real sockets; every wait is
// bounded far above what a loaded machine needs).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "platform/NetAddress.h"
#include "platform/SystemSerialLayer.h"
#include "platform/TransportLayer.h"
#include "modbus/Framing.h"
#include "modbus/LineClock.h"
#include "modbus/RtuMaster.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/FullListener.h"

namespace {

using platform::Transport;

struct AddressCase {
  const char* text;
  bool ok;
  Transport transport;
  const char* host;
  int port;
  const char* error;  // part of the message
};

const AddressCase kAddresses[] = {
    {"tcp://192.168.1.20:4001", true, Transport::RtuOverTcp, "192.168.1.20", 4001, ""},
    {"MBTCP://gateway-3.plant:502", true, Transport::ModbusTcp, "gateway-3.plant", 502, ""},
    {"tcp://[fe80::1]:4001/", true, Transport::RtuOverTcp, "fe80::1", 4001, ""},
    {"tcp://host", false, Transport::RtuOverTcp, "", 0, "port is missing"},
    {"tcp://:502", false, Transport::RtuOverTcp, "", 0, "no host"},
    {"tcp://host:0", false, Transport::RtuOverTcp, "", 0, "1..65535"},
    {"tcp://host:65536", false, Transport::RtuOverTcp, "", 0, "1..65535"},
    {"tcp://host:50x", false, Transport::RtuOverTcp, "", 0, "1..65535"},
    {"tcp://fe80::1:502", false, Transport::RtuOverTcp, "", 0, "[ADDRESS]:PORT"},
    {"tcp://a b:502", false, Transport::RtuOverTcp, "", 0, "no host"},
    {"mbtcp://", false, Transport::RtuOverTcp, "", 0, "mbtcp://HOST:PORT"},
};

TEST(NetAddress, Parsed) {
  for (const AddressCase& c : kAddresses) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(platform::looksLikeNetAddress(c.text));
    std::string error;
    const auto a = platform::parseNetAddress(c.text, error);
    ASSERT_EQ(a.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(a->transport, c.transport);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
  EXPECT_FALSE(platform::looksLikeNetAddress("/dev/ttyUSB0"));
  EXPECT_FALSE(platform::looksLikeNetAddress("COM3"));
}

class MapPorts final : public platform::PortSettings {
 public:
  std::map<int, std::string> entries;
  std::string entry(int port) override { return entries.count(port) ? entries[port] : std::string(); }
};

// A listening socket on 127.0.0.1, any free port.
class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Server() {
    closeClient();
    ::close(listener_);
  }
  bool accept(int timeoutMs = 5000) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    client_ = ::accept(listener_, nullptr, nullptr);
    return client_ >= 0;
  }
  std::string receive(size_t n) {
    std::string got;
    while (got.size() < n) {
      pollfd p{client_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      char buf[64];
      const ssize_t r = ::recv(client_, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  void send(const std::string& s) { ASSERT_EQ(::send(client_, s.data(), s.size(), 0), static_cast<ssize_t>(s.size())); }
  void closeClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }
  int port = 0;

 private:
  int listener_ = -1, client_ = -1;
};

// Reads until `n` bytes came, bounded.
std::string readSome(platform::SerialLayer& layer, int port, size_t n) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    uint8_t buf[64];
    const int r = layer.sio_read(port, buf, sizeof buf);
    if (r < 0) break;
    if (r > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

TEST(TransportLayer, ANetworkPortCarriesBytesAndComesBackAfterADrop) {
  Server server;
  MapPorts ports;
  ports.entries[7] = "mbtcp://127.0.0.1:" + std::to_string(server.port);
  auto fake = std::make_unique<testsupport::FakeSerialLayer>();
  fake->usable = {3};
  testsupport::FakeSerialLayer* serial = fake.get();
  platform::TransportLayer layer(std::move(fake), ports);

  ASSERT_EQ(layer.sio_open(7), 0);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(layer.sio_transport(7), Transport::ModbusTcp);
  int code9600 = 0;
  while (platform::SystemSerialLayer::speedOfCode(code9600) != 9600) ++code9600;
  EXPECT_EQ(layer.sio_ioctl(7, code9600, 0x03), 0);  // kept for the far end's line, not sent
  EXPECT_EQ(layer.sio_getbaud(7), 9600);
  EXPECT_EQ(layer.sio_DTR(7, 1), 0);
  uint8_t none[8];
  EXPECT_EQ(layer.sio_read(7, none, sizeof none), 0);  // nothing waits: at once

  const std::string request("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x28\x00\x01", 12);
  EXPECT_EQ(layer.sio_write(7, reinterpret_cast<const uint8_t*>(request.data()), 12), 12);
  EXPECT_EQ(server.receive(12), request);
  EXPECT_EQ(layer.sio_waitInput(7, 20'000), 0);  // nothing came within its time-out
  server.send("abc");
  EXPECT_EQ(layer.sio_waitInput(7, 5'000'000), 1);  // ends as the bytes come
  EXPECT_EQ(readSome(layer, 7, 3), "abc");

  // The far end goes away between exchanges (its idle time-out): reads see
  // no data, the next write connects again.
  server.closeClient();
  EXPECT_EQ(readSome(layer, 7, 1), "");
  ASSERT_NE(layer.link(7), nullptr);
  EXPECT_EQ(layer.link(7)->lastError(), "connection closed by the far end");
  // Without a connection a wait still lets its time pass: a caller never spins.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(layer.sio_waitInput(7, 30'000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
  EXPECT_EQ(layer.sio_write(7, reinterpret_cast<const uint8_t*>("xyz"), 3), 3);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.receive(3), "xyz");
  ASSERT_NE(layer.link(7), nullptr);
  EXPECT_EQ(layer.link(7)->reconnects(), 1u);
  // While what was written awaits its answer, a close is an error of the
  // read that finds it, once.
  server.closeClient();
  uint8_t b = 0;
  int r = 0;
  for (int i = 0; i < 5000 && (r = layer.sio_read(7, &b, 1)) == 0; ++i) layer.sio_waitInput(7, 1000);
  EXPECT_EQ(r, platform::TcpLink::kErrClosed);
  EXPECT_EQ(layer.sio_read(7, &b, 1), 0);

  // Serial ports still go to the serial backend.
  EXPECT_EQ(layer.sio_open(3), 0);
  EXPECT_EQ(layer.sio_transport(3), Transport::SerialLine);
  EXPECT_EQ(serial->count("sio_open(3)"), 1);
  EXPECT_EQ(serial->count("sio_open(7)"), 0);
  serial->feed({0x01});
  EXPECT_EQ(layer.sio_waitInput(3, 0), 1);

  EXPECT_EQ(layer.sio_close(7), 0);
  EXPECT_EQ(layer.link(7), nullptr);
  EXPECT_LT(layer.sio_read(7, none, sizeof none), 0);  // closed: like a closed serial port (not open)
  EXPECT_LT(layer.sio_waitInput(7, 1000), 0);
}

// Accepts every connection on 127.0.0.1 and closes it at once, on a thread
// of its own, until destroyed.
class HangUpServer {
 public:
  HangUpServer() {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (!server_.accept(20)) continue;
        ++accepted;
        server_.closeClient();
      }
    });
  }
  ~HangUpServer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return server_.port; }
  std::atomic<int> accepted{0};

 private:
  Server server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(TransportLayer, AServerThatHangsUpIsAPortErrorNotSilence) {
  HangUpServer server;
  MapPorts ports;
  ports.entries[7] = "tcp://127.0.0.1:" + std::to_string(server.port());
  platform::TransportLayer layer(nullptr, ports);
  modbus::SteadyLineClock clock;
  modbus::RtuMaster master(layer, clock, 7);
  ASSERT_TRUE(master.open({.baud = 9600}).ok());
  // A first-byte time-out far above loopback's: only the close can end the
  // wait before it.
  master.setOptions({.timeoutMs = 5000, .retries = 2});
  for (int reading = 1; reading <= 2; ++reading) {
    SCOPED_TRACE(reading);
    const auto t0 = std::chrono::steady_clock::now();
    const modbus::Transaction t = master.transact(modbus::readRequest(1, 0x28, 1));
    EXPECT_EQ(t.error.status, modbus::Status::PortError) << t.error.message;
    EXPECT_NE(t.error.message.find("connection closed by the far end"), std::string::npos) << t.error.message;
    EXPECT_EQ(t.attempts, 1);  // a port error is not tried again
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  }
  // The second reading connected again and met the same close.
  EXPECT_EQ(master.stats().portErrors, 2u);
  EXPECT_EQ(master.stats().timeouts, 0u);
  EXPECT_GE(server.accepted.load(), 2);
}

TEST(TransportLayer, ARefusedConnectionSaysWhy) {
  int freePort = 0;
  {
    Server s;  // bound, then closed: nobody listens there now
    freePort = s.port;
  }
  MapPorts ports;
  ports.entries[7] = "tcp://127.0.0.1:" + std::to_string(freePort);
  ports.entries[8] = "tcp://127.0.0.1";
  platform::TransportLayer layer(nullptr, ports);
  EXPECT_EQ(layer.sio_open(7), platform::TcpLink::kErrConnect);
  EXPECT_NE(layer.sio_lastError(7).find("refused"), std::string::npos) << layer.sio_lastError(7);
  EXPECT_EQ(layer.sio_open(8), -2);  // no such port
  EXPECT_NE(layer.sio_lastError(8).find("port is missing"), std::string::npos);
  uint8_t b = 0;
  EXPECT_LT(layer.sio_write(7, &b, 1), 0);
}

}  // namespace

namespace {

using testsupport::FullListener;

TEST(TransportLayer, AConnectThatWaitsGivesUpAtItsTimeOutOrAtOnceWhenCancelled) {
  FullListener full;
  MapPorts ports;
  ports.entries[7] = "tcp://127.0.0.1:" + std::to_string(full.port);
  {
    platform::TransportLayer layer(nullptr, ports, 300);
    EXPECT_EQ(layer.sio_open(7), platform::TcpLink::kErrConnect);
    EXPECT_NE(layer.sio_lastError(7).find("no connection within 300 ms"), std::string::npos) << layer.sio_lastError(7);
  }
  // A time-out far beyond the wait for the cancel: ending before it is the cancel's doing.
  platform::TransportLayer layer(nullptr, ports, 60'000);
  std::atomic<bool> cancel{false};
  layer.setCancel(&cancel);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(layer.sio_open(7), platform::TcpLink::kErrConnect);
  const auto took = std::chrono::steady_clock::now() - t0;
  canceller.join();
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_NE(layer.sio_lastError(7).find("given up"), std::string::npos) << layer.sio_lastError(7);
  // Cancelled from the start: no connect is tried.
  EXPECT_EQ(layer.sio_open(7), platform::TcpLink::kErrConnect);
  EXPECT_NE(layer.sio_lastError(7).find("given up"), std::string::npos) << layer.sio_lastError(7);
}

}  // namespace
