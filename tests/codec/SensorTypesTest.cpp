/*
 * Holds the sensor type table to a one-to-one match of names and codes, and its lookups to empty
 * results for anything outside it.
 */
#include <gtest/gtest.h>

#include <set>

#include "codec/SensorTypes.h"

namespace {

namespace ST = SensorTypes;

// Fails the build, not a test run, if the lookups stop being constexpr.
static_assert(ST::codeOf("NTC") == ST::NTC && ST::nameOf(0x23) == "+-100mV", "usable at compile time");

TEST(SensorTypes, NameAndCodeLeadToEachOther) {
  std::set<std::string_view> names;
  std::set<uint16_t> codes;
  for (size_t i = 0; i < ST::kAll.size(); ++i) {
    const auto& t = ST::kAll[i];
    names.insert(t.name);
    codes.insert(t.code);
    EXPECT_EQ(ST::codeOf(t.name), t.code) << t.name;
    EXPECT_EQ(ST::nameOf(t.code), t.name) << t.name;
    EXPECT_EQ(ST::indexOf(t.code), i) << t.name;
    EXPECT_TRUE(ST::isKnown(t.code)) << t.name;
  }
  // A set drops duplicates, so a repeated entry makes it smaller than the table.
  EXPECT_EQ(names.size(), ST::kAll.size()) << "a name twice";
  EXPECT_EQ(codes.size(), ST::kAll.size()) << "a code twice";
}

TEST(SensorTypes, UnknownNamesAndCodes) {
  // Names match exactly: case, a trailing blank and the leading +- all count.
  for (std::string_view name : {"", "k", "PT-100", "PT100 ", "100mV", "3W_PT"})
    EXPECT_EQ(ST::codeOf(name), std::nullopt) << name;
  for (uint16_t code : {0x02, 0x0A, 0x18, 0x20, 0xFF, 0xFFFF}) {
    EXPECT_FALSE(ST::isKnown(code)) << code;
    EXPECT_EQ(ST::indexOf(code), std::nullopt) << code;
    EXPECT_EQ(ST::nameOf(code), "") << code;
  }
}

}  // namespace
