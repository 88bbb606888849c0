/*
 * Runs a ModbusTcpServer on a loopback port while FakeLine objects, which can be held, failed or
 * taken down, stand behind it in place of serial lines. The fixture's tests send requests through
 * LibmodbusClient or RawClient, check the answers, and often compare them with what the fake line
 * recorded, which tells a cached reply from a queued one. Where the order of events matters, a
 * test holds the line, waits until a known number of requests is waiting, and only then goes on.
 * The last two tests need no fixture: they cover a failed start and the parsing of listen
 * addresses.
 */
#include "serve/ModbusTcpServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "codec/RegisterMap.h"
#include "tests/serve/FakeLine.h"
#include "tests/serve/MbtcpClients.h"

namespace {

using namespace servetest;
using modbus::Status;
using serve::ListenAddress;
using serve::ModbusTcpServer;
namespace RM = RegisterMap;

// Sixteen distinct values, 200 to 305 in steps of 7, so an answer shifted by one register shows.
// The later ones exceed 255 and so exercise the high byte too.
std::array<uint16_t, 16> cachedTemps() {
  std::array<uint16_t, 16> t;
  for (uint16_t i = 0; i < 16; ++i) t[i] = uint16_t(200 + 7 * i);
  return t;
}

// Line A has stations 1 (fresh cache), 2 (stale cache), 5 (silent), 6 (the
// module refuses with 06), 8 (the port fails at the request); line B,
// station 7, is down.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(serve::ModbusTcpLimits limits) {
    // The old server goes first because it was given pointers to the lines that are set up again
    // below. A test may call this a second time for other limits; the fake lines and what they
    // have recorded carry over.
    server.reset();
    a.setFresh(1, cachedTemps());
    a.fail(5, Status::NoAnswer);
    a.fail(6, Status::Exception, 0x06);
    a.fail(8, Status::PortError);
    b.setDown(true);
    server = std::make_unique<ModbusTcpServer>(
        std::vector<serve::ServedLine>{{&a, a.stations()}, {&b, b.stations()}}, limits);
    // Port 0 lets the system pick a free port, so parallel runs do not collide; clients have to
    // ask server->port() for the result.
    ASSERT_TRUE(server->start(ListenAddress{"127.0.0.1", 0}).ok());
    ASSERT_GT(server->port(), 0);
  }
  void TearDown() override { server.reset(); }

  // The lines are declared before the server and so are destroyed after it, which keeps the
  // pointers handed to it valid for its whole life.
  FakeLine a{{1, 2, 5, 6, 8}};
  FakeLine b{{7}};
  std::unique_ptr<ModbusTcpServer> server;
};

struct Case {
  const char* name;
  int unit;
  char op;  // 'r' read, 'w' 06, 'm' 10 hex, 'i' 04 (input registers)
  uint16_t start;
  std::vector<uint16_t> values;  // 'r', 'i': one value, the count
  int exception;                 // 0: a normal answer
  // Independent of the outcome: a station that stays silent is reached and still ends in an
  // exception, while a cached read succeeds without touching the line.
  bool reachesLine;
};

// The rows share one server and run in order, and the checks after the loop rely on that: the
// first three rows must not reach the line, so the stale read of station 2 is the first request
// recorded. In the third row, registers base + 14 to base + 17 are asked for and the block ends at
// base + 15, so the whole read is refused rather than shortened.
const Case kCases[] = {
    {"cached read of the block", 1, 'r', RM::kTemperatureBase, {16}, 0, false},
    {"cached read inside the block", 1, 'r', RM::kTemperatureBase + 3, {4}, 0, false},
    {"read past the block, a register the module lacks", 1, 'r', RM::kTemperatureBase + 14, {4}, 0x02, false},
    {"stale cache: queued", 2, 'r', RM::kTemperatureBase, {16}, 0, true},
    {"configuration read: queued", 1, 'r', RM::kSensorTypeBase, {16}, 0, true},
    {"126 registers", 1, 'r', RM::kSensorTypeBase, {126}, 0x03, false},
    {"write an offset", 1, 'w', RM::kOffsetBase + 2, {5}, 0, true},
    {"write the K block", 1, 'm', RM::kKValueBase,
     {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015}, 0, true},
    {"offset 20.0: out of range", 1, 'w', RM::kOffsetBase, {200}, 0x03, false},
    {"sensor type the table lacks", 1, 'w', RM::kSensorTypeBase, {0x99}, 0x03, false},
    {"enable 2", 1, 'w', RM::kEnableBase, {2}, 0x03, false},
    {"one bad value in a block write", 1, 'm', RM::kOffsetBase, {0, 0, uint16_t(-129), 0}, 0x03, false},
    {"write a temperature", 1, 'w', RM::kTemperatureBase, {1}, 0x02, false},
    {"another function", 1, 'i', RM::kTemperatureBase, {16}, 0x01, false},
    {"unit 0: no broadcast", 0, 'w', RM::kOffsetBase, {1}, 0x01, false},
    {"unit on no line", 9, 'r', RM::kTemperatureBase, {16}, 0x0B, false},
    {"station does not answer", 5, 'r', RM::kSensorTypeBase, {16}, 0x0B, true},
    {"module's exception passed on", 6, 'w', RM::kOffsetBase, {1}, 0x06, true},
    {"port fails at the request", 8, 'r', RM::kTemperatureBase, {16}, 0x0A, true},
    {"line down", 7, 'r', RM::kTemperatureBase, {16}, 0x0A, false},
};

TEST_F(ServerTest, AnswersEachKindOfRequestAsTheModuleOrAGatewayWould) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LibmodbusClient client(server->port(), c.unit);
    ASSERT_TRUE(client.ok());
    // Both lines are summed, so a request that went to the wrong line would also count as reaching
    // one.
    const size_t before = a.seen().size() + b.seen().size();
    std::vector<uint16_t> want;  // what a normal read gives
    int got = 0;
    if (c.op == 'r' || c.op == 'i') {
      const int n = c.values[0];
      std::vector<uint16_t> regs(static_cast<size_t>(n));
      const int r = c.op == 'r' ? modbus_read_registers(client.ctx(), c.start, n, regs.data())
                                : modbus_read_input_registers(client.ctx(), c.start, n, regs.data());
      // Folds libmodbus's result into one number: 0 for success, the Modbus exception code when
      // errno lies above MODBUS_ENOBASE (base + 2 gives 2), and a negative errno for a socket
      // error or time-out, which can match no row.
      got = r == n ? 0 : (errno > MODBUS_ENOBASE ? errno - MODBUS_ENOBASE : -errno);
      if (got == 0) {
        // A fake register that was never written holds its own address, so a queued read gives
        // start + i. A cached read gives the temperatures from the requested offset on: base + 3
        // with four registers gives 221, 228, 235, 242.
        for (int i = 0; i < n; ++i)
          want.push_back(c.reachesLine ? uint16_t(c.start + i) : cachedTemps()[size_t(c.start - RM::kTemperatureBase + i)]);
        EXPECT_EQ(regs, want);
      }
    } else if (c.op == 'w') {
      got = client.write(c.start, c.values[0]);
    } else {
      got = client.writeMany(c.start, c.values);
    }
    // libmodbus refuses 126 registers itself, so that case goes raw.
    if (c.op == 'r' && c.values[0] > MODBUS_MAX_READ_REGISTERS) {
      RawClient raw(server->port());
      raw.send(mbap(0x0101, uint8_t(c.unit), readPdu(c.start, c.values[0])));
      auto f = raw.frame();
      ASSERT_TRUE(f);
      // The MBAP header takes seven bytes, so byte 7 is the function and byte 8 the exception
      // code. 0x83 is function 0x03 with the error bit 0x80 set.
      got = (*f)[7] == 0x83 ? (*f)[8] : 0;
    }
    EXPECT_EQ(got, c.exception);
    const size_t after = a.seen().size() + b.seen().size();
    EXPECT_EQ(after > before, c.reachesLine);
    if (c.op != 'r' && c.op != 'i' && c.exception == 0) {
      // Reads the registers straight from the fake module, since a normal answer alone would not
      // prove that the values arrived there.
      for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(a.reg(c.unit, uint16_t(c.start + i)), c.values[i]);
    }
  }
  // What went to the line is what the client asked.
  const auto seen = a.seen();
  ASSERT_FALSE(seen.empty());
  // Station 2 comes first because the three rows before it were answered from the cache or
  // refused.
  EXPECT_EQ(seen[0].station, 2);
  EXPECT_EQ(seen[0].function, 0x03);
  EXPECT_EQ(seen[0].start, RM::kTemperatureBase);
  EXPECT_EQ(seen[0].count, 16);
  // A write that broke the module's ranges never reached the module.
  EXPECT_EQ(a.reg(1, RM::kOffsetBase), RM::kOffsetBase);
}

TEST_F(ServerTest, AWriteIsSeenByEveryClientAtTheNextRead) {
  LibmodbusClient writer(server->port(), 1), reader(server->port(), 1);
  ASSERT_TRUE(writer.ok() && reader.ok());
  // The write has been answered before the reader asks, so the read must show it, although it
  // comes over another connection. Register 3 still holding its own address shows that only one
  // register changed.
  ASSERT_EQ(writer.write(RM::kEnableBase + 4, 0), 0);
  auto r = reader.read(RM::kEnableBase, 16);
  ASSERT_EQ(r.exception, 0);
  EXPECT_EQ(r.regs[4], 0);
  EXPECT_EQ(r.regs[3], RM::kEnableBase + 3);
}

// Raw frames: the header's fields, the order of answers, frames in pieces.
TEST_F(ServerTest, EchoesTransactionIdsAndAnswersInRequestOrder) {
  RawClient raw(server->port());
  ASSERT_TRUE(raw.ok());
  // With the line held, the cached read could be answered at once but has to wait behind the
  // queued one. Without the hold, the right order could come about by chance.
  a.hold(true);
  // A queued read, a cached read, a write: in one segment.
  std::vector<uint8_t> burst = mbap(0x1111, 2, readPdu(RM::kTemperatureBase, 2));
  for (auto& f : {mbap(0x2222, 1, readPdu(RM::kTemperatureBase, 2)),
                  mbap(0x3333, 1, {0x06, uint8_t(RM::kKValueBase >> 8), uint8_t(RM::kKValueBase), 0x12, 0x34})})
    burst.insert(burst.end(), f.begin(), f.end());
  raw.send(burst);
  // Two, not three: the cached read never goes to the line.
  ASSERT_TRUE(a.waitForWaiting(2));
  a.hold(false);
  const auto t = cachedTemps();
  // Each header's length counts the unit and everything after it: 7 for a two-register read (unit,
  // function, byte count, four data bytes) and 6 for the echoed write.
  const std::vector<std::vector<uint8_t>> want = {
      {0x11, 0x11, 0, 0, 0, 7, 2, 0x03, 4, 0, RM::kTemperatureBase, 0, RM::kTemperatureBase + 1},
      {0x22, 0x22, 0, 0, 0, 7, 1, 0x03, 4, uint8_t(t[0] >> 8), uint8_t(t[0]), uint8_t(t[1] >> 8), uint8_t(t[1])},
      {0x33, 0x33, 0, 0, 0, 6, 1, 0x06, uint8_t(RM::kKValueBase >> 8), uint8_t(RM::kKValueBase), 0x12, 0x34},
  };
  for (const auto& w : want) {
    auto f = raw.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, w);
  }
}

TEST_F(ServerTest, AFrameInPiecesIsAnsweredAndAStalledOneHoldsUpNobodyElse) {
  RawClient slow(server->port()), other(server->port());
  ASSERT_TRUE(slow.ok() && other.ok());
  // Twelve bytes in all: seven of header and five of PDU. The first piece of four ends before the
  // length field, so the server cannot yet know how long the frame will be.
  const auto req = mbap(0xBEEF, 1, readPdu(RM::kTemperatureBase, 1));
  // Half a header, then nothing for a while: the other client is served.
  slow.send({req.begin(), req.begin() + 4});
  other.send(mbap(0x0001, 1, readPdu(RM::kTemperatureBase, 1)));
  auto f = other.frame();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[7], 0x03);
  // The rest byte by byte.
  for (size_t i = 4; i < req.size(); ++i) slow.send({req[i]});
  f = slow.frame();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 0xBE);
  EXPECT_EQ((*f)[1], 0xEF);
  EXPECT_EQ((*f)[7], 0x03);
}

TEST_F(ServerTest, AMalformedPduIsRefusedAndTheConnectionStays) {
  RawClient raw(server->port());
  ASSERT_TRUE(raw.ok());
  // Only the PDU is wrong here. The header still tells where the frame ends, so the server can
  // refuse it with exception 03 and find the next frame on the same connection. In the third
  // entry, two registers need four bytes but the byte count says two.
  const std::vector<std::vector<uint8_t>> pdus = {
      {0x03, 0x00, 0x28},                                 // too short for a read
      {0x03, 0x00, 0x28, 0x00, 0x01, 0x00},               // too long
      {0x10, 0x01, 0xF4, 0x00, 0x02, 0x02, 0x00, 0x01},   // byte count not 2 x count
      {0x10, 0x01, 0xF4, 0x00, 0x01, 0x02, 0x00},         // a value cut short
  };
  uint16_t tid = 1;
  for (const auto& pdu : pdus) {
    SCOPED_TRACE(tid);
    raw.send(mbap(tid, 1, pdu));
    auto f = raw.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)[1], tid);
    // The refused function comes back with its top bit set: 0x03 becomes 0x83 and 0x10 becomes
    // 0x90.
    EXPECT_EQ((*f)[7], pdu[0] | 0x80);
    EXPECT_EQ((*f)[8], 0x03);
    ++tid;
  }
  EXPECT_TRUE(a.seen().empty());
}

TEST_F(ServerTest, AHeaderNoFrameHasClosesThatConnectionAlone) {
  // After a header like these the start of the next frame cannot be trusted, so the connection has
  // to go. A valid length covers at least unit and function (2) and at most unit and a 253-byte
  // PDU (254). The text fails on its protocol id: bytes 2 and 3 are 'T' and a space, not zero.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"protocol id 1", mbap(1, 1, readPdu(RM::kTemperatureBase, 1), 1)},
      {"length 0", {0, 1, 0, 0, 0, 0, 1}},
      {"length 1 (a unit, no function)", {0, 1, 0, 0, 0, 1, 1}},
      {"length 255", {0, 1, 0, 0, 0, 255, 1}},
      {"text", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
  };
  RawClient bystander(server->port());
  ASSERT_TRUE(bystander.ok());
  uint64_t closedSoFar = 0;
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    RawClient raw(server->port());
    ASSERT_TRUE(raw.ok());
    raw.send(bytes);
    EXPECT_TRUE(raw.closedWithin());
    // Exactly one bad frame per connection: bytes left over after the faulty header must not be
    // counted again.
    EXPECT_EQ(server->stats().badFrames, ++closedSoFar);
    bystander.send(mbap(7, 1, readPdu(RM::kTemperatureBase, 1)));
    auto f = bystander.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)[7], 0x03);
  }
}

TEST_F(ServerTest, AClientThatHalfClosesStillGetsItsAnswers) {
  RawClient raw(server->port());
  ASSERT_TRUE(raw.ok());
  // Station 2 has a stale cache, so the answer is still to come from the line when the end of the
  // client's input arrives. The server must not take that end as a reason to drop the request; it
  // closes only after answering.
  raw.send(mbap(0x0042, 2, readPdu(RM::kTemperatureBase, 16)));
  raw.shutdownWrite();
  auto f = raw.frame();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[1], 0x42);
  EXPECT_TRUE(raw.closedWithin());
}

TEST_F(ServerTest, AClientHasAtMostItsCapOfRequestsOnTheLine) {
  start({.maxClients = 4, .maxQueuedPerClient = 3});
  RawClient raw(server->port());
  ASSERT_TRUE(raw.ok());
  a.hold(true);
  std::vector<uint8_t> burst;
  for (uint16_t tid = 1; tid <= 10; ++tid) {
    // Station 2 again, so that each of the ten requests needs the line; cached answers would never
    // fill the cap.
    auto f = mbap(tid, 2, readPdu(RM::kTemperatureBase, 1));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  raw.send(burst);
  ASSERT_TRUE(a.waitForWaiting(3));
  // Held at the cap: the others stay unread until answers leave.
  EXPECT_EQ(a.waiting(), 3u);
  // A request counts when the server takes it up, not when its bytes arrive, so the seven others
  // do not show yet.
  EXPECT_EQ(server->stats().requests, 3u);
  a.hold(false);
  for (uint16_t tid = 1; tid <= 10; ++tid) {
    auto f = raw.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)[1], tid);
  }
  EXPECT_EQ(a.seen().size(), 10u);
}

TEST_F(ServerTest, AClientThatNeverReadsIsStoppedNotBuffered) {
  std::vector<uint8_t> chunk;
  // Each request is 12 bytes and its answer 41, so unread output grows more than three times as
  // fast as the input.
  for (int i = 0; i < 1000; ++i) {
    auto f = mbap(uint16_t(i), 1, readPdu(RM::kTemperatureBase, 16));
    chunk.insert(chunk.end(), f.begin(), f.end());
  }
  LibmodbusClient other(server->port(), 1);
  ASSERT_TRUE(other.ok());
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Non-blocking, so that a full socket shows as EAGAIN; a blocking send would hang the test at
  // the very moment it is waiting for.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  // Cached answers (41 bytes each) pile up unread; a server that kept
  // reading would buffer them without end and our sends would always go.
  size_t sent = 0;
  bool blocked = false;
  // The 64 MiB bound ends the loop if the server never stops reading, so the test fails instead of
  // running on.
  while (!blocked && sent < (64u << 20)) {
    // MSG_NOSIGNAL turns a connection closed by the server into an errno, which the check below
    // reports, rather than a SIGPIPE that would kill the test program.
    const ssize_t n = ::send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      sent += size_t(n);
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    pollfd p{s, POLLOUT, 0};
    blocked = ::poll(&p, 1, 1000) == 0;  // no room within a second: it stopped reading us
  }
  EXPECT_TRUE(blocked) << sent << " bytes went in";
  // Meanwhile everybody else is served.
  auto r = other.read(RM::kTemperatureBase, 16);
  EXPECT_EQ(r.exception, 0);
  ::close(s);
}

TEST_F(ServerTest, ANewcomerBeyondTheCapTakesTheQuietestPlace) {
  start({.maxClients = 2, .maxQueuedPerClient = 4});
  RawClient first(server->port()), second(server->port());
  ASSERT_TRUE(first.ok() && second.ok());
  // First speaks after second connected: second is the quietest.
  first.send(mbap(1, 1, readPdu(RM::kTemperatureBase, 1)));
  // Waiting for the answer makes sure that the server has noted first's activity before third
  // connects.
  ASSERT_TRUE(first.frame());
  RawClient third(server->port());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(second.closedWithin());
  third.send(mbap(2, 1, readPdu(RM::kTemperatureBase, 1)));
  ASSERT_TRUE(third.frame());
  EXPECT_EQ(server->stats().evicted, 1u);

  // Both places wait for the line: a newcomer is closed, they are served.
  a.hold(true);
  first.send(mbap(3, 2, readPdu(RM::kTemperatureBase, 1)));
  third.send(mbap(4, 2, readPdu(RM::kTemperatureBase, 1)));
  // Both requests must be pending before the newcomer connects; otherwise one place could still
  // look idle and be evicted instead.
  ASSERT_TRUE(a.waitForWaiting(2));
  RawClient fourth(server->port());
  ASSERT_TRUE(fourth.ok());  // the kernel accepts; the server closes it
  EXPECT_TRUE(fourth.closedWithin());
  a.hold(false);
  ASSERT_TRUE(first.frame());
  ASSERT_TRUE(third.frame());
  EXPECT_EQ(server->stats().refused, 1u);
}

TEST_F(ServerTest, EightClientsAtOnceEachGetTheirOwnAnswers) {
  constexpr int kClients = 8, kRounds = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      LibmodbusClient client(server->port(), 1);
      if (!client.ok()) {
        ++wrong;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        // Each client its own K register, written then read back; a cached
        // read and a queued one between.
        const uint16_t reg = uint16_t(RM::kKValueBase + c);
        // No two clients ever write the same value (c * 1000 + i with i below 40), so an answer
        // delivered to the wrong client shows as a wrong number.
        const uint16_t v = uint16_t(c * 1000 + i);
        if (client.write(reg, v) != 0) ++wrong;
        auto back = client.read(reg, 1);
        if (back.exception != 0 || back.regs[0] != v) ++wrong;
        auto temps = client.read(RM::kTemperatureBase, 16);
        if (temps.exception != 0 || !std::equal(temps.regs.begin(), temps.regs.end(), cachedTemps().begin())) ++wrong;
        // Switches the same connection to the stale station, whose registers hold their own
        // addresses, so the expected value again differs from client to client.
        client.unit(2);
        auto queued = client.read(RM::kTemperatureBase + c, 1);
        if (queued.exception != 0 || queued.regs[0] != RM::kTemperatureBase + c) ++wrong;
        client.unit(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last round wrote c * 1000 + 39.
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(a.reg(1, uint16_t(RM::kKValueBase + c)), c * 1000 + kRounds - 1);
  const auto s = server->stats();
  // Only the temperature reads of station 1 may come from the cache: 8 clients times 40 rounds,
  // 320. The read-backs and the reads of station 2 all go to the line.
  EXPECT_EQ(s.cached, uint64_t(kClients * kRounds));
  EXPECT_EQ(s.connections, uint64_t(kClients));
}

// Run under the sanitizers this is where a callback into a stopped or
// destroyed server would show.
TEST_F(ServerTest, AnAnswerAfterTheServerStoppedOrWentIsDropped) {
  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "stopped");
    start({});
    // The line outlives both turns of the loop and its count goes on, so the wait at the end is
    // relative to this value.
    const size_t before = a.answered();
    RawClient raw(server->port());
    ASSERT_TRUE(raw.ok());
    a.hold(true);
    raw.send(mbap(1, 2, readPdu(RM::kTemperatureBase, 1)));
    ASSERT_TRUE(a.waitForWaiting(1));
    if (destroyed)
      server.reset();
    else
      server->stop();
    EXPECT_TRUE(raw.closedWithin());
    a.hold(false);
    // Waits until the line has delivered its late answer, so that the callback really runs within
    // the test, after the server has gone.
    ASSERT_TRUE(a.waitForAnswered(before + 1));
  }
}

TEST_F(ServerTest, AfterSetLinesTheRemovedLineIsNoLongerAsked) {
  server->setLines({{&b, b.stations()}});
  LibmodbusClient client(server->port(), 2);
  ASSERT_TRUE(client.ok());
  // Station 2 is now a unit on no line, hence 0x0B; 0x0A would mean a line that is known but down.
  EXPECT_EQ(client.read(RM::kTemperatureBase, 16).exception, 0x0B);
  EXPECT_TRUE(a.seen().empty());
  // The line comes back without a restart or another setLines, and the next request must already
  // get through.
  b.setDown(false);
  client.unit(7);
  EXPECT_EQ(client.read(RM::kSensorTypeBase, 2).exception, 0);
  EXPECT_EQ(b.seen().size(), 1u);
}

TEST(ModbusTcpServerStart, AnAddressInUseIsAPortError) {
  FakeLine line{{1}};
  ModbusTcpServer first({{&line, {1}}}), second({{&line, {1}}});
  ASSERT_TRUE(first.start({"127.0.0.1", 0}).ok());
  // Takes the port that the first server was given, which is certain to be in use while that one
  // runs.
  auto r = second.start({"127.0.0.1", first.port()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status(), Status::PortError);
  EXPECT_NE(r.error().message.find(std::to_string(first.port())), std::string::npos);
  second.stop();  // harmless when it never started
}

TEST(ListenAddress, ParsesHostAndPort) {
  struct Row {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // An IPv6 host needs brackets, since its own colons would make the port ambiguous, and they are
  // stripped from the result. Port 0 is accepted, and 65536 is one past the largest.
  const Row rows[] = {
      {"127.0.0.1:1502", true, "127.0.0.1", 1502}, {"0.0.0.0:502", true, "0.0.0.0", 502},
      {"[::1]:1502", true, "::1", 1502},           {"localhost:0", true, "localhost", 0},
      {"127.0.0.1", false, "", 0},                 {":1502", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:15a2", false, "", 0},
      {"::1:1502", false, "", 0},                  {"[::1]1502", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string err;
    auto a = serve::parseListenAddress(r.text, err);
    ASSERT_EQ(a.has_value(), r.ok) << err;
    if (!r.ok) {
      // The message has to quote the rejected text. The continue then keeps the checks below from
      // reading an empty optional.
      EXPECT_NE(err.find(r.text), std::string::npos) << err;
      continue;
    }
    EXPECT_EQ(a->host, r.host);
    EXPECT_EQ(a->port, r.port);
  }
}

}  // namespace
