/*
 * Checks how typed text becomes numbers: ParseDecimal is held to plain ASCII decimals of bounded
 * length, and ParseRounded to scaling, rounding to an integer and refusing what falls outside the
 * given range.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "protocol/NumberInput.h"

namespace {

TEST(ParseDecimal, AcceptsPlainDecimalsWithBlanksAround) {
  struct {
    const char* text;
    double value;
  } ok[] = {{"0", 0}, {"12", 12}, {" -1.5 ", -1.5}, {"\t+7\t", 7}, {".5", 0.5}, {"5.", 5}, {"-0", 0},
            {"0012.50", 12.5}};
  for (const auto& c : ok) {
    const auto v = protocol::ParseDecimal(QString::fromUtf8(c.text));
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  const char* bad[] = {"", " ", "-", ".", "1e3", "1E-2", "inf", "-nan", "0x1F", "1 2", "1,000", "1.2.", "+-1",
                       "１", "٣"};
  for (const char* t : bad) EXPECT_FALSE(protocol::ParseDecimal(QString::fromUtf8(t))) << t;
  // The length limit lies between these two lines: 65 digits are refused, 64 accepted.
  EXPECT_FALSE(protocol::ParseDecimal(QString(65, QLatin1Char('1'))));
  EXPECT_TRUE(protocol::ParseDecimal(QString(64, QLatin1Char('1'))));
  // A zero character inside the text must refuse it; a parser that stopped there would return 1.
  EXPECT_FALSE(protocol::ParseDecimal(QString("1") + QChar(0) + "2"));
}

TEST(ParseRounded, HalvesGoToTheEvenNeighbourThenTheRangeIsTested) {
  // Scaling comes before rounding: 0.25 times 10 is 2.5, which gives 2. The range applies to the
  // rounded value, so -32768.5 becomes -32768 and passes, while 65535.5 becomes 65536 and is
  // refused.
  struct {
    const char* text;
    double scale;
    int64_t expect;  // INT64_MIN: refused
  } cases[] = {{"0.5", 1, 0},         {"1.5", 1, 2},          {"2.5", 1, 2},      {"-2.5", 1, -2},
               {"-0.05", 10, 0},      {"0.25", 10, 2},        {"-1.5", 10, -15},  {"65535.4", 1, 65535},
               {"65535.5", 1, INT64_MIN}, {"-32768.5", 1, -32768}, {"-32768.6", 1, INT64_MIN}};
  for (const auto& c : cases) {
    const auto v = protocol::ParseRounded(c.text, c.scale, -32768, 65535);
    if (c.expect == INT64_MIN) {
      EXPECT_FALSE(v.has_value()) << c.text;
    } else {
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_EQ(*v, c.expect) << c.text;
    }
  }
  // Far beyond any integer type: refused, not undefined.
  EXPECT_FALSE(protocol::ParseRounded(QString(60, QLatin1Char('9')), 1, INT32_MIN, INT32_MAX));
}

}  // namespace
