/*
 * Pins down the byte and text helpers: the two CRC bytes that end a frame, hexadecimal text in
 * both directions, and comma-separated integer lists. A table of known frames drives the CRC first
 * as two separate bytes, then as a whole frame that goes through the check. The parsers return
 * success and fill an output argument that must be empty after a failure, so the failure loops
 * hand them a vector that already holds a value.
 */
#include <gtest/gtest.h>

#include "codec/Module1.h"

using Module1::ByteArray;

namespace {

struct CrcCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  ByteArray data;
  // In the order in which they follow the data: the frame in the next test ends 04 02.
  uint8_t lo, hi;
};

class CrcTable : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CrcTable, GivesLowThenHighByte) {
  const CrcCase& c = GetParam();
  uint8_t lo = 0, hi = 0;
  Module1::GetCRC(c.data, static_cast<int>(c.data.size()), lo, hi);
  EXPECT_EQ(lo, c.lo);
  EXPECT_EQ(hi, c.hi);
  // Judged through CheckCRC, so both functions must agree on the byte order.
  ByteArray frame = Module1::WithCRC(c.data);
  // A frame needs at least one byte before its CRC.
  EXPECT_EQ(Module1::CheckCRC(frame, static_cast<int>(frame.size())), !c.data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CrcTable,
    ::testing::Values(
        CrcCase{"check_value", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x37, 0x4B},
        CrcCase{"read_ch1_temperature", {0x01, 0x03, 0x00, 0x28, 0x00, 0x01}, 0x04, 0x02},
        CrcCase{"probe", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05}, 0x84, 0x18},
        CrcCase{"write_station_258", {0x01, 0x06, 0x00, 0x1E, 0x01, 0x02}, 0x69, 0x9D},
        CrcCase{"empty", {}, 0xFF, 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckCRC, RejectsSwappedShortAndOverlongCounts) {
  const ByteArray frame{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
  EXPECT_TRUE(Module1::CheckCRC(frame, 8));
  const ByteArray swapped{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x02, 0x04};
  EXPECT_FALSE(Module1::CheckCRC(swapped, 8));
  // Two bytes are a CRC with no data before it; a negative count must not turn into a huge
  // unsigned one.
  EXPECT_FALSE(Module1::CheckCRC(frame, 2));
  EXPECT_FALSE(Module1::CheckCRC(frame, -5));
  // A count beyond the array is clamped to it, never read past.
  EXPECT_TRUE(Module1::CheckCRC(frame, 1000));
  uint8_t lo = 0, hi = 0;
  // With no byte fed in, the CRC's start value 0xFFFF comes back.
  Module1::GetCRC(frame, 0, lo, hi);
  EXPECT_EQ(lo, 0xFF);
  EXPECT_EQ(hi, 0xFF);
  Module1::GetCRC(ByteArray{0x01, 0x03, 0x00, 0x28, 0x00, 0x01}, 500, lo, hi);
  EXPECT_EQ(lo, 0x04);
  EXPECT_EQ(hi, 0x02);
}

TEST(GetHEXString, TwoUpperCaseDigitsOneBlank) {
  EXPECT_EQ(Module1::GetHEXString(ByteArray{0, 10, 255}), "00 0A FF");
  EXPECT_EQ(Module1::GetHEXString(ByteArray{5}), "05");
  EXPECT_EQ(Module1::GetHEXString(ByteArray{}), "");
  EXPECT_EQ(Module1::GetHEXString(ByteArray{1, 3, 0, 40, 0, 1, 4, 2}), "01 03 00 28 00 01 04 02");
}

TEST(GetByteArrForHexString, ReadsCommandText) {
  ByteArray out;
  ASSERT_TRUE(Module1::GetByteArrForHexString(" 01 03 00 1f 00 01 ", " ", out));
  EXPECT_EQ(out, (ByteArray{0x01, 0x03, 0x00, 0x1F, 0x00, 0x01}));
  // One digit is enough for a byte, and the six bytes of the call before must be gone.
  ASSERT_TRUE(Module1::GetByteArrForHexString("a 0F ff", " ", out));
  EXPECT_EQ(out, (ByteArray{0x0A, 0x0F, 0xFF}));
  // Both directions agree.
  ASSERT_TRUE(Module1::GetByteArrForHexString(Module1::GetHEXString(ByteArray{0, 0x80, 0xFE}), " ", out));
  EXPECT_EQ(out, (ByteArray{0, 0x80, 0xFE}));
}

TEST(GetByteArrForHexString, MalformedTextFailsExplicitly) {
  // Two blanks in a row leave an empty item, 100 and 1FF exceed a byte, and a tab is not the given
  // separator.
  for (const char* text : {"", "   ", "01  03", "01 0G", "100", "01 1FF", "-1", "01\t03", "0x1"}) {
    ByteArray out{9};
    EXPECT_FALSE(Module1::GetByteArrForHexString(text, " ", out)) << '"' << text << '"';
    EXPECT_TRUE(out.empty()) << text;
  }
  ByteArray out;
  EXPECT_FALSE(Module1::GetByteArrForHexString("01 03", "", out));
}

TEST(InitArrLong, ReadsCommaList) {
  std::vector<int32_t> out;
  ASSERT_TRUE(Module1::initArr_Long("300,600,1200", out));
  EXPECT_EQ(out, (std::vector<int32_t>{300, 600, 1200}));
  ASSERT_TRUE(Module1::initArr_Long("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200", out));
  EXPECT_EQ(out.size(), 11u);
  EXPECT_EQ(out[8], 56000);
  ASSERT_TRUE(Module1::initArr_Long("-5,2147483647", out));
  EXPECT_EQ(out, (std::vector<int32_t>{-5, 2147483647}));
}

TEST(InitArrLong, MalformedTextFailsExplicitly) {
  // 2147483648 is one above the largest int32_t and must fail, not wrap to a negative number.
  for (const char* text : {"", ",", "300,,600", "300,abc", "12x", "2147483648", "1.5", " 300", "+-5", "++5", "+"}) {
    std::vector<int32_t> out{7};
    EXPECT_FALSE(Module1::initArr_Long(text, out)) << text;
    EXPECT_TRUE(out.empty()) << text;
  }
}

}  // namespace
