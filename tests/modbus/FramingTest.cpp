// Frames as pure functions: requests, reply lengths, reply checks, timing.
#include <gtest/gtest.h>

#include "modbus/Framing.h"
#include "modbus/LinkStats.h"
#include "modbus/Result.h"
#include "tests/modbus/Hex.h"

using modbus::FrameLength;
using modbus::Status;
using modbustest::bytes;
using K = FrameLength::Kind;

namespace {

// Registers, counts and values go out high byte first, the closing CRC low byte first.
TEST(Framing, RequestsWithTheirCrc) {
  EXPECT_EQ(modbus::readRequest(1, 0x0028, 1), bytes("01 03 00 28 00 01 04 02"));
  EXPECT_EQ(modbus::writeSingleRequest(1, 0x01F4, 0xFFF1), bytes("01 06 01 F4 FF F1 49 B0"));
  std::vector<uint16_t> ntc(16, 0x1F);
  const auto all = modbus::writeMultipleRequest(1, 0x00DC, ntc);
  // 7 bytes up to and including the byte count, 16 registers of 2 bytes and 2 bytes of CRC: 7 + 32
  // + 2 = 41.
  ASSERT_EQ(all.size(), 41u);
  // Station 01, function 10, start 00 DC, count 00 10, byte count 20 (32 in decimal), then the
  // first value 00 1F.
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 9), bytes("01 10 00 DC 00 10 20 00 1F"));
  EXPECT_TRUE(modbus::crcOk(all));
  EXPECT_EQ(modbus::hex(bytes("01 03 0a ff")), "01 03 0A FF");
}

// The length cannot be known from the request alone, since a station may answer with a 5-byte
// exception instead. A NeedMore length is the total wanted before asking again, not the rest: it
// is 2 with no byte and with one byte received. A read then needs a third byte, its byte count: 20
// hex gives 3 + 32 + 2 = 37. The limit is 256 bytes: FB gives 3 + 251 + 2 = 256 and fits, FC gives
// 257 and is Impossible.
TEST(Framing, ReplyLengthIsDecidedAgainAfterTheFunctionByte) {
  const auto read16 = bytes("01 03 00 28 00 10 C4 0E");
  const auto write1 = bytes("01 06 00 DC 00 10 49 FC");
  const auto writeN = modbus::writeMultipleRequest(1, 0xDC, std::vector<uint16_t>(16, 0x10));
  const struct {
    const char* name;
    std::vector<uint8_t> request;
    const char* reply;
    FrameLength want;
  } table[] = {
      {"nothing yet", read16, "", {K::NeedMore, 2}},
      {"station only", read16, "01", {K::NeedMore, 2}},
      {"03 needs its byte count", read16, "01 03", {K::NeedMore, 3}},
      {"03 of 16 registers", read16, "01 03 20", {K::Complete, 37}},
      {"03 by the reply's own count", read16, "01 03 04", {K::Complete, 9}},
      {"exception after two bytes", read16, "01 83", {K::Complete, 5}},
      {"06 echo", write1, "01 06", {K::Complete, 8}},
      {"06 exception", write1, "01 86", {K::Complete, 5}},
      {"10 confirmation", writeN, "01 10", {K::Complete, 8}},
      {"another function", read16, "01 04 02", {K::Impossible, 0}},
      {"exception of another function", read16, "01 86 02", {K::Impossible, 0}},
      {"byte count past the frame limit", read16, "01 03 FC", {K::Impossible, 0}},
      {"largest byte count that fits", read16, "01 03 FB", {K::Complete, 256}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // The request goes in as well, because the function byte of the reply must be the one asked
    // for, with or without the exception bit 80.
    const FrameLength got = modbus::replyLength(row.request, bytes(row.reply));
    EXPECT_EQ(got.kind, row.want.kind);
    EXPECT_EQ(got.length, row.want.length);
  }
  // Worked out from the request before any reply: the 37 bytes of a full read, and the 8 of an
  // echo.
  EXPECT_EQ(modbus::longestReply(read16), 37u);
  EXPECT_EQ(modbus::longestReply(write1), 8u);
}

// Each row changes one reply and expects one status. The "other station" row keeps the CRC of the
// good read, which cannot fit its changed first byte, yet WrongStation is expected and not BadCrc.
// For a read the byte count must fit the request: two registers asked and 02 answered is
// BadLength. A single write must come back with the same register and value.
TEST(Framing, ReplyIsCheckedAgainstItsRequest) {
  const auto read2 = bytes("01 03 00 28 00 02 44 03");
  const auto write1 = bytes("01 06 00 DC 00 10 49 FC");
  const auto writeN = modbus::writeMultipleRequest(1, 0xDC, std::vector<uint16_t>(16, 0x10));
  // Asks station 0, for which a reply from station 1 is accepted.
  const auto bcast = modbus::readRequest(0, 0x28, 2);
  const struct {
    const char* name;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    Status status;
    int code;
  } table[] = {
      {"good read", read2, bytes("01 03 04 00 EB 00 EC 8B 8A"), Status::Ok, 0},
      {"any station answers station 0", bcast, bytes("01 03 04 00 EB 00 EC 8B 8A"), Status::Ok, 0},
      {"other station", read2, bytes("02 03 04 00 EB 00 EC 8B 8A"), Status::WrongStation, 0},
      {"exception code kept", read2, bytes("01 83 02 C0 F1"), Status::Exception, 2},
      {"other function", read2, bytes("01 04 04 00 EB 00 EC 00 00"), Status::WrongFunction, 0},
      {"fewer registers", read2, bytes("01 03 02 00 EB F8 0B"), Status::BadLength, 0},
      {"echo", write1, bytes("01 06 00 DC 00 10 49 FC"), Status::Ok, 0},
      {"echo of another register", write1, modbus::writeSingleRequest(1, 0xDD, 0x10), Status::BadLength, 0},
      {"echo of another value", write1, modbus::writeSingleRequest(1, 0xDC, 0x11), Status::BadLength, 0},
      {"10 confirmation", writeN, bytes("01 10 00 DC 00 10 00 3F"), Status::Ok, 0},
      {"10 confirmation of another count", writeN, modbus::writeSingleRequest(1, 0xDC, 0x0F), Status::WrongFunction, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const modbus::Error e = modbus::checkReply(row.request, row.reply);
    EXPECT_EQ(e.status, row.status) << modbus::describe(e);
    // The code is 0 in the rows that expect no exception; 83 with code 02 must keep the 2.
    EXPECT_EQ(e.exceptionCode, row.code);
  }
  // The byte count 04 gives two registers, high byte first: 00 EB and 00 EC. Station, function and
  // CRC are left out.
  EXPECT_EQ(modbus::registersOf(bytes("01 03 04 00 EB 00 EC 8B 8A")), (std::vector<uint16_t>{0xEB, 0xEC}));
}

// One character is 10 bits here: start, 8 data and stop. 10 / 9600 s is 1041.7 us, expected as
// 1042.
TEST(Framing, LineTimes) {
  const modbus::LineSettings n81{.baud = 9600};
  EXPECT_EQ(modbus::charTimeUs(n81), 1042);
  // The 8-byte request and the 37-byte reply of all 16 temperatures: 46.9 ms.
  EXPECT_EQ(modbus::lineTimeUs(n81, 8 + 37), 46875);
  // 3.5 characters of silence: 35 bits at 9600 are 3645.8 us, at 19200 half of that. At 38400 they
  // would be about 911 us, but the fixed 1750 us applies.
  EXPECT_EQ(modbus::frameGapUs(n81), 3646);
  EXPECT_EQ(modbus::frameGapUs({.baud = 19200}), 1823);
  EXPECT_EQ(modbus::frameGapUs({.baud = 38400}), 1750);
  // Start, 8 data bits, parity and 2 stop bits make 12.
  EXPECT_EQ(modbus::bitsPerChar({.baud = 9600, .parity = modbus::Parity::Odd, .stopBits = 2}), 12);
}

// The samples run from 100 ms down to 1 ms, so no figure can rely on their coming in rising order.
// Their sum is 5050 ms, hence the mean of 50.5 ms.
TEST(LinkStats, RoundTripFigures) {
  modbus::RoundTrips rt;
  // Without samples the percentile is 0.
  EXPECT_EQ(rt.p95Us(), 0);
  for (int ms = 100; ms >= 1; --ms) rt.add(ms * 1000);
  EXPECT_EQ(rt.count(), 100u);
  EXPECT_EQ(rt.minUs(), 1000);
  EXPECT_EQ(rt.maxUs(), 100000);
  EXPECT_DOUBLE_EQ(rt.meanUs(), 50500.0);
  // The mean must be exact, while the percentile may be off by 950 us, 1 percent of 95 ms.
  EXPECT_NEAR(static_cast<double>(rt.p95Us()), 95000.0, 950.0);
  modbus::RoundTrips one;
  one.add(46900);
  // A single sample must come back exactly, without that allowance.
  EXPECT_EQ(one.p95Us(), 46900);
}

TEST(LinkStats, AccumulateAddsEveryCounter) {
  // Distinct values per counter: one left out, or added to another, shows.
  modbus::LinkStats a, b;
  uint64_t* fields[] = {&b.requests,   &b.replies,    &b.timeouts, &b.crcErrors,  &b.exceptions,
                        &b.badFrames,  &b.portErrors, &b.retries,  &b.lateReplies};
  uint64_t v = 1;
  for (uint64_t* f : fields) *f = v++;
  b.roundTrip.add(5000);
  modbus::accumulate(a, b);
  // The second call tells adding from copying: values 1 to 9 must show as 2 to 18. The round trip
  // of 5000 us, now counted twice, still reads 5.0 ms in all four figures.
  modbus::accumulate(a, b);
  EXPECT_EQ(modbus::summary(a),
            "requests 2, replies 4, time-outs 6, CRC errors 8, exceptions 10, bad frames 12, port errors 14, "
            "retries 16, late replies 18, round trip ms min 5.0 mean 5.0 p95 5.0 max 5.0");
}

// The line is the status text, an exception's code in two digits with its meaning, then the
// detail.
TEST(Result, DescribeIsOneLineNamingWhatWasWrong) {
  EXPECT_EQ(modbus::describe(modbus::makeError(Status::Exception, "station 1, function 6", 3)),
            "exception 03 (illegal data value): station 1, function 6");
  // The line break in the detail must come out as a space, or the message would take two lines.
  EXPECT_EQ(modbus::describe(modbus::makeError(Status::NoAnswer, "station 5,\nno reply within 107 ms")),
            "no answer: station 5, no reply within 107 ms");
  // A default Error stands for success and has no detail to show.
  EXPECT_EQ(modbus::describe(modbus::Error{}), "ok");
  // A Result is made straight from a value or from an Error, so a function can return either.
  modbus::Result<int> r = 5;
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  modbus::Result<int> bad = modbus::makeError(Status::BadCrc, "x");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.status(), Status::BadCrc);
  modbus::Result<void> v;
  EXPECT_TRUE(v.ok());
}

}  // namespace
