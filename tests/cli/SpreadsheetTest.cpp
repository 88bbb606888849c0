// The log as a user opens it: qv64k-cli log against the virtual module, then
// LibreOffice Calc, headless and without filter options, turns the CSV into a
// flat spreadsheet whose cells say which type Calc took each one for.
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"

namespace {

using clitest::Ran;

// One cell of the converted sheet: Calc's type ("date", "float", "string",
// "" for an empty cell) and its text.
struct Cell {
  std::string type, text;
};
using Row = std::vector<Cell>;

// The rows of the first table of a flat ODF spreadsheet.
std::vector<Row> rowsOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QXmlStreamReader x(&f);
  std::vector<Row> rows;
  bool inCell = false;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement() && x.qualifiedName() == QLatin1String("table:table-row")) rows.emplace_back();
    if (x.isStartElement() && x.qualifiedName() == QLatin1String("table:table-cell") && !rows.empty()) {
      const auto a = x.attributes();
      const int repeat = std::max(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
      // A long run of empty cells fills the row to the sheet's end: one is enough.
      for (int i = 0; i < std::min(repeat, 64); ++i)
        rows.back().push_back({a.value(QLatin1String("office:value-type")).toString().toStdString(), {}});
      inCell = true;
    }
    if (x.isEndElement() && x.qualifiedName() == QLatin1String("table:table-cell")) inCell = false;
    if (x.isStartElement() && x.qualifiedName() == QLatin1String("text:p") && inCell && !rows.back().empty())
      rows.back().back().text = x.readElementText().toStdString();
  }
  return rows;
}

TEST(Spreadsheet, CalcOpensTheLogWithDatesAndNumbersWithoutOptions) {
  clitest::TempDir home, devDir, files;
  sim::BackgroundModule::Config config;
  config.settings.channels[1].enable = 0;  // CH2 off
  config.module.openSensors.set(2);        // CH3 at fault
  std::string err;
  auto module = sim::BackgroundModule::start(config, err);
  ASSERT_TRUE(module) << err;
  home.write("qv64k.conf", "[Ports]\nCOM5=" + module->path() + "\n");
  platform::IniPortSettings ports({home.file("qv64k.conf")});
  modbus::SteadyLineClock clock;
  clitest::Harness harness;
  harness.ports = &ports;
  harness.clock = &clock;
  harness.devDir = devDir.path();
  const std::string csv = files.file("log.csv");
  const Ran r = harness.run({"log", "--port", "COM5", "--count", "2", "--period", "0.1", "--out", csv});
  ASSERT_EQ(r.code, 0) << r.err;

  // Calc's own profile in the test's folder: nothing of the user's is read.
  const std::string cmd = "cd " + files.path() + " && soffice -env:UserInstallation=file://" + files.file("profile") +
                          " --headless --convert-to fods log.csv >convert.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << clitest::readText(files.file("convert.out"))
                                          << " (LibreOffice Calc: scripts/install-deps installs it)";
  const auto rows = rowsOf(QString::fromStdString(files.file("log.fods")));
  ASSERT_GE(rows.size(), 3u) << clitest::readText(files.file("log.fods")).substr(0, 2000);
  const Row& head = rows[0];
  ASSERT_GE(head.size(), 21u);
  EXPECT_EQ(head[0].text, "time");
  EXPECT_EQ(head[1].text, "utc_offset_min");
  EXPECT_EQ(head[20].text, "faults");
  for (size_t i = 1; i < 3; ++i) {
    const Row& row = rows[i];
    ASSERT_GE(row.size(), 21u) << i;
    EXPECT_EQ(row[0].type, "date") << "time: " << row[0].text;
    EXPECT_EQ(row[1].type, "float") << "utc_offset_min: " << row[1].text;
    EXPECT_EQ(row[2].type, "float") << "station";
    EXPECT_EQ(row[3].text, "ok");
    EXPECT_EQ(row[4].type, "float") << "CH1: " << row[4].text;
    EXPECT_EQ(row[5].type, "") << "CH2 off: an empty cell";
    EXPECT_EQ(row[6].type, "") << "CH3 at fault: an empty cell";
    EXPECT_EQ(row[19].type, "float") << "CH16";
    EXPECT_EQ(row[20].text, "CH2 off; CH3 fault");
  }
}

}  // namespace
