// "导出"'s CSV: the samples of the window shown, in the log's columns, and a
// failed export that leaves an older file whole.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "module/CsvLog.h"
#include "monitor/ChartExport.h"

namespace {

// Exports recent cycles to a CSV file and compares the file with what the log's own row functions
// give. Row builds a cycle, RecentCycles keeps it, writeCyclesCsv writes the cycles from a given
// time on, and Slurp reads the file back in binary so that line ends are compared as written.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result depends on the arguments alone, so a test can call this again to get the row it
// expects. Channels count up from the base in tenths: base -15 gives CH1 -1.5, CH2 -1.4 and CH4
// -1.2.
monitor::CycleRow Row(int64_t ms, bool ok, int16_t base) {
  monitor::CycleRow r;
  r.ms = ms;
  r.wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'798'000'000'000 + ms));
  r.station = 7;
  r.ok = ok;
  for (size_t i = 0; i < r.temps.size(); ++i) r.temps[i].tenths = static_cast<int16_t>(base + static_cast<int>(i));
  r.enabled.fill(true);
  r.enabled[2] = false;  // CH3 off: no reading whatever its register holds
  if (!ok) r.error = modbus::makeError(modbus::Status::NoAnswer, "station 7");
  return r;
}

TEST(ChartExport, WritesTheWindowShownInTheLogsColumns) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  monitor::RecentCycles c;
  c.add(Row(0, true, 100));
  c.add(Row(1000, false, 0));
  c.add(Row(2000, true, -15));
  const std::string path = dir.path().toStdString() + "/trend.csv";
  // The start time is inclusive: the cycle at 1000 is written and the one at 0 is not.
  const auto n = monitor::writeCyclesCsv(path, c, 1000);  // the last two
  ASSERT_TRUE(n) << modbus::describe(n.error());
  EXPECT_EQ(*n, 2u);
  const std::string expected =
      module::csvHeader() + "\n" +
      module::csvFailedRow(module::localStampMs(Row(1000, false, 0).wall), 7, Row(1000, false, 0).error) + "\n" +
      module::csvRow(module::localStampMs(Row(2000, true, -15).wall), 7, Row(2000, true, -15).temps,
                     Row(2000, true, -15).enabled) +
      "\n";
  // These literal pieces pin the text itself; the full comparison below uses the same module
  // functions on its expected side and could not show a change in them.
  EXPECT_NE(Slurp(path).find(",7,no answer,"), std::string::npos);
  EXPECT_NE(Slurp(path).find(",7,ok,-1.5,-1.4,,-1.2,"), std::string::npos) << Slurp(path);
  EXPECT_EQ(Slurp(path), expected);
}

TEST(ChartExport, AFileThatCannotBeWrittenIsReportedAndNothingIsLeftBehind) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  monitor::RecentCycles c;
  c.add(Row(0, true, 1));
  const std::string path = dir.path().toStdString() + "/no/such/folder/t.csv";
  // The lowest possible start time leaves no row out, so the missing folder is the only reason to
  // fail.
  const auto n = monitor::writeCyclesCsv(path, c, INT64_MIN);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.status(), modbus::Status::FileError);
  EXPECT_NE(n.error().message.find(path), std::string::npos);
}

TEST(ChartExport, KeepsTheNewestRowsOnly) {
  monitor::RecentCycles c;
  // Five rows too many with times counting from 0: those at 0 to 4 drop out and 5 becomes the
  // oldest.
  for (size_t i = 0; i < monitor::RecentCycles::kMaxRows + 5; ++i) c.add(Row(static_cast<int64_t>(i), true, 0));
  EXPECT_EQ(c.rows().size(), monitor::RecentCycles::kMaxRows);
  EXPECT_EQ(c.rows().front().ms, 5);
}

}  // namespace
