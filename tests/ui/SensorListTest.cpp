#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/SensorTypes.h"
#include "ui/MainLayout.h"

namespace {

// The window's sensor-type list is the shared table, in its order: the list
// index the buttons send through is a position in the table.
TEST(SensorList, TheWindowsListIsTheSensorTable) {
  std::string expected;
  for (const auto& t : SensorTypes::kAll) expected += (expected.empty() ? "" : "|") + std::string(t.name);
  bool found = false;
  for (const auto& c : ui::MainLayout()) {
    if (std::string_view(c.name) != "Array_type_CH1") continue;
    found = true;
    ASSERT_NE(c.entries, nullptr);
    EXPECT_EQ(std::string(c.entries), expected);
  }
  EXPECT_TRUE(found);
}

}  // namespace
