// The master on a Modbus TCP port (fake layer, manual clock): requests go out
// in MBAP frames, replies are taken by their length and transaction id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/Mbap.h"
#include "modbus/RtuMaster.h"
#include "tests/modbus/Hex.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

using modbus::Status;
using modbustest::bytes;
using modbustest::Chunk;

namespace {

// One scripted exchange: what the line delivers and what the master must make of it. In the
// frames, the length field counts the unit id and all after it, so 00 05 is followed by 01 03 02
// 00 EB.
struct MbapExchange {
  const char* name;
  // The n-th entry answers the n-th write, its times counted from that write. An empty or absent
  // entry is silence.
  std::vector<std::vector<Chunk>> answers;  // per attempt
  int retries;
  Status status;
  // Counts the first request too: one retry used makes 2.
  int attempts;
  // Frames dropped as not belonging to the request. A foreign protocol id counts here as well as a
  // foreign transaction id.
  uint64_t wrongIds;
  std::vector<uint16_t> registers;  // of an Ok reply
};

// A read of register 0x28 at station 1; the attempts carry ids 1, 2, ...
const MbapExchange kMbap[] = {
    {"reply of this transaction", {{{2000, "00 01 00 00 00 05 01 03 02 00 EB"}}}, 0, Status::Ok, 1, 0, {0xEB}},
    {"reply to another id first: dropped and counted",
     {{{2000, "00 00 00 00 00 05 01 03 02 00 11 00 01 00 00 00 05 01 03 02 00 EB"}}}, 0, Status::Ok, 1, 1, {0xEB}},
    {"only another id: no answer", {{{2000, "00 07 00 00 00 05 01 03 02 00 11"}}}, 0, Status::NoAnswer, 1, 1, {}},
    {"another protocol id is not ours", {{{2000, "00 01 00 01 00 05 01 03 02 00 11"}}}, 0, Status::NoAnswer, 1, 1, {}},
    {"pieces far apart: the length decides, not a gap",
     {{{2000, "00 01 00"}, {180000, "00 00 05 01 03 02 00 EB"}}}, 0, Status::Ok, 1, 0, {0xEB}},
    {"frame cut short", {{{2000, "00 01 00 00 00 05 01 03"}}}, 0, Status::BadCrc, 1, 0, {}},
    {"exception", {{{2000, "00 01 00 00 00 03 01 83 02"}}}, 0, Status::Exception, 1, 0, {}},
    {"unit id of another station", {{{2000, "00 01 00 00 00 05 02 03 02 00 EB"}}}, 0, Status::WrongStation, 1, 0, {}},
    {"the late reply to the first attempt does not answer the retry",
     {{}, {{1000, "00 01 00 00 00 05 01 03 02 00 11"}, {3000, "00 02 00 00 00 05 01 03 02 00 EB"}}}, 1, Status::Ok,
     2, 1, {0xEB}},
};

// Layer, clock and master are new for each row, so transaction ids start at 1 and counters at 0.
TEST(MbapMaster, Exchanges) {
  for (const MbapExchange& x : kMbap) {
    SCOPED_TRACE(x.name);
    testsupport::FakeSerialLayer fake;
    testsupport::ManualLineClock clock;
    fake.usable = {3};
    fake.transport = platform::Transport::ModbusTcp;
    modbus::RtuMaster master(fake, clock, 3);
    ASSERT_TRUE(master.open({.baud = 9600}).ok());
    // 500 ms leaves room for the row whose second piece comes after 180 ms.
    master.setOptions({.timeoutMs = 500, .retries = x.retries});
    size_t writes = 0;
    fake.onWrite = [&](int, const std::vector<uint8_t>&) {
      // Counts writes so that a retry gets its own answers. In the retry row the first write stays
      // unanswered; the second gets the late frame with id 1, which is dropped, and then its own
      // with id 2.
      const size_t n = writes++;
      if (n >= x.answers.size()) return;
      for (const Chunk& c : x.answers[n]) {
        const auto b = bytes(c.hex);
        // The callback runs after this handler has returned, so it takes its own copy of b; fake
        // lives until the end of the row.
        clock.after(c.atUs, [&fake, b] { fake.feed(b); });
      }
    };
    const auto r = master.readRegisters(1, 0x28, 1);
    EXPECT_EQ(r.ok() ? Status::Ok : r.status(), x.status) << (r.ok() ? "" : modbus::describe(r.error()));
    if (r.ok()) {
      EXPECT_EQ(*r, x.registers);
    }
    EXPECT_EQ(master.last().attempts, x.attempts);
    EXPECT_EQ(master.stats().wrongTransactions, x.wrongIds);
    // One write per attempt. The expected id below is built from a single digit after "00 0",
    // which holds for up to nine attempts.
    ASSERT_EQ(fake.written.size(), static_cast<size_t>(x.attempts));
    // MBAP header with the attempt's own id, unit = station, no CRC.
    for (size_t i = 0; i < fake.written.size(); ++i)
      EXPECT_EQ(fake.written[i], bytes("00 0" + std::to_string(i + 1) + " 00 00 00 06 01 03 00 28 00 01"));
  }
}

// Opens the same port first as a serial line, then as RTU over TCP, and compares the timing of the
// two.
TEST(MbapMaster, NetworkLinesGetAGapFloorAndMoreTime) {
  testsupport::FakeSerialLayer fake;
  testsupport::ManualLineClock clock;
  fake.usable = {3};
  modbus::RtuMaster master(fake, clock, 3);
  // Sets the option's minimum to 0, so the serial gap is the bare 1750 us.
  master.setOptions({.minGapUs = 0});
  ASSERT_TRUE(master.open({.baud = 115200}).ok());
  const auto request = modbus::readRequest(1, 0x28, 16);
  // Kept from the serial line before it closes; the network timeout is checked against it.
  const int64_t serialGap = master.gapUs(), serialTimeout = master.firstByteTimeoutUs();
  EXPECT_EQ(serialGap, 1750);
  master.close();
  // Changed while the port is closed; the next open must pick it up.
  fake.transport = platform::Transport::RtuOverTcp;
  ASSERT_TRUE(master.open({.baud = 115200}).ok());
  EXPECT_EQ(master.transport(), platform::Transport::RtuOverTcp);
  EXPECT_EQ(master.gapUs(), modbus::kNetworkGapFloorUs);
  EXPECT_EQ(master.firstByteTimeoutUs(), serialTimeout + modbus::kNetworkAllowanceUs);
  // 37 bytes is the reply to a read of 16 registers: 3 + 32 + 2. The request's own 8 bytes are not
  // part of this time.
  EXPECT_EQ(master.replyTimeUsFor(request), modbus::lineTimeUs(master.line(), 37) + modbus::kNetworkGapFloorUs);
}

// The reader keeps unfinished bytes between calls, so both feeds here form one stream.
TEST(MbapReader, FramesOutOfTheStream) {
  modbus::mbap::Reader reader;
  // Two frames and the start of a third in one piece.
  auto frames = reader.feed(bytes("12 34 00 00 00 03 05 83 02 00 01 00 00 00 05 01 03 02 00 EB 00"));
  // The first frame is 9 bytes, 6 of header and the 3 its length names; the second is 6 + 5 = 11.
  // The last 00 stays buffered.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].transactionId, 0x1234);
  EXPECT_EQ(frames[0].rtu, bytes("05 83 02 81 30"));  // CRC added for the RTU checks
  EXPECT_TRUE(modbus::crcOk(frames[1].rtu));
  EXPECT_EQ(reader.buffered(), 1u);
  // A length no frame has: the stream is out of step and starts again.
  frames = reader.feed(bytes("02 00 00 FF FF 01"));
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(reader.buffered(), 0u);
  // The byte kept from the first piece and the 6 new ones.
  EXPECT_EQ(reader.droppedBytes(), 7u);
}

}  // namespace
