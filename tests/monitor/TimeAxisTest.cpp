// The trend's time axis: at every window, each label names the place it
// stands at, on steps of 1, 2 or 5 times a power of ten.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "monitor/MonitorWindow.h"
#include "monitor/TimeAxis.h"

namespace {

// Step and labels count in units of unitMs, back from 0 at the newest end. TenMinutes: 600,000 /
// 60,000 gives 10 units, so with step 2 the labels run from -10 to 0.
struct AxisCase {
  const char* name;
  double spanMs;
  double unitMs;
  double step;
  std::vector<std::string> labels;
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.name; }

class TimeAxisAt : public ::testing::TestWithParam<AxisCase> {};

TEST_P(TimeAxisAt, LabelsStandWhereTheirValuesAre) {
  const AxisCase& c = GetParam();
  const monitor::TimeAxis a = monitor::timeAxisFor(c.spanMs);
  EXPECT_EQ(a.unitMs, c.unitMs);
  EXPECT_DOUBLE_EQ(a.min, -c.spanMs / c.unitMs);
  EXPECT_DOUBLE_EQ(a.step, c.step);
  std::vector<std::string> labels;
  for (const monitor::TimeTick& t : a.ticks) {
    labels.push_back(t.label);
    // std::stod throws on a label that does not start with a number, which also fails the test.
    EXPECT_NEAR(std::stod(t.label), t.at, 1e-9) << t.label;  // the label is the place's value
    EXPECT_GE(t.at, a.min - 1e-9);
    EXPECT_LE(t.at, 0);
    const double k = t.at / a.step;
    EXPECT_NEAR(k, std::round(k), 1e-9) << t.label;  // on the step
  }
  // Compares order, count and spelling, so "0.0" and "0" differ here although their values are
  // equal.
  EXPECT_EQ(labels, c.labels);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TimeAxisAt,
    ::testing::Values(
        AxisCase{"OneMinute", 60'000, 1000, 10, {"-60", "-50", "-40", "-30", "-20", "-10", "0"}},
        AxisCase{"TenMinutes", 600'000, 60'000, 2, {"-10", "-8", "-6", "-4", "-2", "0"}},
        AxisCase{"OneHour", 3'600'000, 60'000, 10, {"-60", "-50", "-40", "-30", "-20", "-10", "0"}},
        // "全部" doubles its span from a minute as the data grows.
        AxisCase{"AllAtTwoMinutes", 120'000, 1000, 20, {"-120", "-100", "-80", "-60", "-40", "-20", "0"}},
        AxisCase{"AllAtFourMinutes", 240'000, 60'000, 1, {"-4", "-3", "-2", "-1", "0"}},
        AxisCase{"AllAtSixteenMinutes", 960'000, 60'000, 5, {"-15", "-10", "-5", "0"}},
        AxisCase{"AllAtOneHundredTwentyEightMinutes", 7'680'000, 3'600'000, 0.5,
                 {"-2.0", "-1.5", "-1.0", "-0.5", "0.0"}},
        AxisCase{"AllAtAboutSeventeenHours", 61'440'000, 3'600'000, 5, {"-15", "-10", "-5", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeAxis, EveryOfferedWindowHasNiceSteps) {
  for (int64_t w : monitor::kWindowsMs) {
    // A value of zero or less gives no fixed span to divide into steps.
    if (w <= 0) continue;
    const monitor::TimeAxis a = monitor::timeAxisFor(static_cast<double>(w));
    // Scales the step to between 1 and 10: 0.5 has the power -1, and 0.5 / 0.1 is 5. The small
    // addition keeps a logarithm just under a whole number from being floored one power too low,
    // which would give 10 instead of 1.
    const double mantissa = a.step / std::pow(10.0, std::floor(std::log10(a.step) + 1e-9));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
        << w << " ms: step " << a.step;
    // Bounds the label count for any offered window; the sixteen-minute case above, with four
    // labels, would just pass.
    EXPECT_GE(a.ticks.size(), 4u);
    EXPECT_LE(a.ticks.size(), 11u);
  }
}

}  // namespace
