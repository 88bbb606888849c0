/*
 * Checks how sim::RtuParser cuts a timed stream of bytes into request frames. Times are plain
 * microsecond numbers passed in by the tests, so nothing waits and the edges of the silence can be
 * hit exactly. feed() returns the frames that new bytes complete, expire() settles what only a
 * silence can decide, and deadlineUs() tells when that is due. Bytes left by one call carry over
 * to the next, so the order of calls and their times matter. A table covers single streams; the
 * tests after it cover deadlines, split requests, arrival times and random noise.
 */
#include <gtest/gtest.h>

#include <random>

#include "sim/RtuParser.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;
using sim::RtuParser;

namespace {

// A character is 10 bits, 1041.7 us at 9600 bit/s; 3.5 of them make 3645.8, rounded up. A gap of
// exactly this length does not yet end a frame, one microsecond more does.
constexpr int64_t kSilence = 3646;  // 3.5 characters at 9600 8N1

// All bytes of a burst share one arrival time.
struct Burst {
  std::string bytes;  // hex; a "+CRC" suffix appends the CRC of what precedes
  int64_t atUs;
};

struct ParserCase {
  const char* name;
  std::vector<Burst> bursts;
  int64_t expireAtUs;  // 0: no expire() call
  std::vector<std::string> frames;  // hex of the frames, CRC included
  // Bytes the parser must still hold at the end, so a case also shows whether leftovers were kept
  // or dropped.
  size_t bufferedAfter;
};

// The size test comes first because a shorter text would make the unsigned subtraction wrap
// around. "01 03+CRC" becomes four bytes.
std::vector<uint8_t> BurstBytes(const std::string& text) {
  const std::string crc = "+CRC";
  if (text.size() >= crc.size() && text.compare(text.size() - crc.size(), crc.size(), crc) == 0)
    return Frame(text.substr(0, text.size() - crc.size()));
  return Hex(text);
}

// Goes through bytes and back so that expected frames are spelled exactly as HexOf() spells the
// parser's.
std::string FrameHex(const char* body) { return HexOf(Frame(body)); }

// Three characters a byte: substr(12) in the table skips the first four bytes and leaves 00 01 and
// the CRC.
const std::string kRead = FrameHex("01 03 00 28 00 01");
const std::string kWrite = FrameHex("01 06 00 DC 00 10");

class ParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ParserTable, FramesAsExpected) {
  const ParserCase& c = GetParam();
  RtuParser p(kSilence);
  std::vector<std::string> got;
  // Frames from feed() and expire() go into one list; a case with expireAtUs 0 proves that feed()
  // alone found them.
  for (const Burst& b : c.bursts) {
    const auto bytes = BurstBytes(b.bytes);
    for (const auto& f : p.feed(bytes, b.atUs)) got.push_back(HexOf(f.bytes));
  }
  if (c.expireAtUs)
    for (const auto& f : p.expire(c.expireAtUs)) got.push_back(HexOf(f.bytes));
  EXPECT_EQ(got, c.frames);
  EXPECT_EQ(p.buffered(), c.bufferedAfter);
}

// Cases in pairs, at kSilence and one microsecond later, pin down the edge. NoiseWaitsForSilence
// holds 2 + 8 = 10 bytes, the unknown function 4 + 2 = 6. In ImpossibleByteCount 0x7D is 125
// registers and 0xFA their 250 bytes: consistent, but with 9 bytes around them 259, over the 256
// an RTU frame may have.
INSTANTIATE_TEST_SUITE_P(
    Rtu, ParserTable,
    ::testing::Values(
        ParserCase{"OneBurst", {{"01 03 00 28 00 01+CRC", 1000}}, 0, {kRead}, 0},
        ParserCase{"TwoPartsWithinSilence", {{"01 03 00 28", 1000}, {kRead.substr(12), 1000 + kSilence}}, 0, {kRead}, 0},
        ParserCase{"GapDiscardsPartial",
                   {{"01 03 00 28", 1000}, {kRead.substr(12), 1000 + kSilence + 2}}, 1000 + 3 * kSilence, {}, 0},
        ParserCase{"BackToBack", {{kRead + " " + kWrite, 1000}}, 0, {kRead, kWrite}, 0},
        ParserCase{"WriteAll",
                   {{"01 10 00 DC 00 10 20 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 "
                     "1F 00 1F 00 1F 00 1F 00 1F+CRC",
                     1000}},
                   0,
                   {FrameHex("01 10 00 DC 00 10 20 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 "
                             "1F 00 1F 00 1F 00 1F 00 1F 00 1F")},
                   0},
        ParserCase{"BadCrcThenGood", {{"01 03 00 28 00 01 00 00 " + kWrite, 1000}}, 0, {kWrite}, 0},
        ParserCase{"NoiseBeforeRequestFoundAtSilence", {{"FF 55 " + kRead, 1000}}, 1000 + kSilence + 1, {kRead}, 0},
        ParserCase{"NoiseWaitsForSilence", {{"FF 55 " + kRead, 1000}}, 1000 + kSilence, {}, 10},
        ParserCase{"OutOfStepSkipsToRequest", {{"01 03 00 28 00 01 00 00 FF 55 " + kRead, 1000}}, 0, {kRead}, 0},
        ParserCase{"UnknownFunctionEndsAtSilence", {{"01 2B 0E 01+CRC", 1000}}, 1000 + kSilence + 1,
                   {FrameHex("01 2B 0E 01")}, 0},
        ParserCase{"UnknownFunctionWaitsForSilence", {{"01 2B 0E 01+CRC", 1000}}, 1000 + kSilence, {}, 6},
        ParserCase{"UnknownFunctionBadCrcDropped", {{"01 2B 0E 01 00 00", 1000}}, 1000 + kSilence + 1, {}, 0},
        ParserCase{"ImpossibleByteCount", {{"01 10 00 DC 00 7D FA", 1000}}, 1000 + kSilence + 1, {}, 0},
        ParserCase{"PartialKeptUntilSilence", {{"01 03 00", 1000}}, 1000 + kSilence, {}, 3},
        ParserCase{"PartialDroppedAfterSilence", {{"01 03 00", 1000}}, 1000 + kSilence + 1, {}, 0},
        ParserCase{"TimeGoingBackIsNoGap", {{"01 03 00 28", 5000}, {kRead.substr(12), 1000}}, 0, {kRead}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtuParser, DeadlineFollowsTheLastByte) {
  RtuParser p(kSilence);
  EXPECT_FALSE(p.deadlineUs());
  p.feed(Hex("01 03"), 100);
  ASSERT_TRUE(p.deadlineUs());
  // 100 + 3646 + 1 = 3747: the first moment at which the silence has been exceeded. The next byte
  // at 2000 moves it to 5647.
  EXPECT_EQ(*p.deadlineUs(), 100 + kSilence + 1);
  p.feed(Hex("00"), 2000);
  EXPECT_EQ(*p.deadlineUs(), 2000 + kSilence + 1);
  p.expire(*p.deadlineUs());
  EXPECT_FALSE(p.deadlineUs());
}

// A request that holds a whole other request in its data, arriving in parts:
// the inner one is never taken for a frame.
TEST(RtuParser, PartialRequestNotCutByAFrameInItsData) {
  RtuParser p(kSilence);
  const auto outer = Frame("01 10 00 DC 00 04 08 " + kRead);
  // All but the outer CRC, 15 of 17 bytes: the inner request is complete here and the outer one is
  // not, so returning anything would be wrong.
  EXPECT_TRUE(p.feed({outer.data(), outer.size() - 2}, 10).empty());
  const auto out = p.feed({outer.data() + outer.size() - 2, 2}, 20);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, outer);
}

TEST(RtuParser, FrameTimesAreArrivalTimes) {
  RtuParser p(kSilence);
  const auto f = Frame("01 03 00 28 00 01");
  EXPECT_TRUE(p.feed({f.data(), 3}, 10).empty());
  const auto out = p.feed({f.data() + 3, f.size() - 3}, 20);
  ASSERT_EQ(out.size(), 1u);
  // The first part's time and the last part's, not the time of the call that completed the frame
  // for both.
  EXPECT_EQ(out[0].firstByteUs, 10);
  EXPECT_EQ(out[0].lastByteUs, 20);
}

// Requests among random noise: whatever comes out passes its CRC, the buffer
// stays bounded, and requests separated from noise by silences are all found.
TEST(RtuParser, NoiseNeverYieldsABadFrame) {
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  RtuParser p(kSilence);
  int64_t t = 0;
  int found = 0;
  const auto good = Frame("01 03 00 28 00 01");
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> noise(rng() % 40);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    for (const auto& f : p.feed(noise, t += 100)) {
      EXPECT_TRUE(Module1::CheckCRC(f.bytes, static_cast<int>(f.bytes.size())));
    }
    EXPECT_LE(p.buffered(), RtuParser::kMaxBuffered);
    // 10 us more than the silence, so noise left in the buffer cannot join the clean request.
    t += kSilence + 10;  // silence, then a clean request
    for (const auto& f : p.feed(good, t)) {
      EXPECT_TRUE(Module1::CheckCRC(f.bytes, static_cast<int>(f.bytes.size())));
      // Noise can pass a CRC by chance, so only an exact match counts.
      found += f.bytes == good;
    }
    t += kSilence + 10;
    for (const auto& f : p.expire(t)) EXPECT_TRUE(Module1::CheckCRC(f.bytes, static_cast<int>(f.bytes.size())));
  }
  // One for each round: no noise may swallow the request after it.
  EXPECT_EQ(found, 2000);
}

}  // namespace
