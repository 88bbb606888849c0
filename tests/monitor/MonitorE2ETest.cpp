// The monitor against the virtual module over a real pty, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>

#include <regex>

#include <QFile>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <fstream>
#include <sstream>

#include "module/CsvLog.h"
#include "monitor/CalibrateDialog.h"
#include "monitor/TrendView.h"
#include "sim/StateFile.h"
#include "tests/monitor/MonitorRig.h"

namespace {

using monitor::Cell;
using monitor::Field;
using monitor::LinkState;
using monitortest::Split;
using monitortest::waitFor;

// Channel indexes count from 0 here, while object names, CSV columns and messages count from 1:
// index 4 is tileValue5 and CH5. In a split log row a channel's value is at index ch + 4, behind
// time, UTC offset, station and status.
constexpr int kFaultCh = 4;     // CH5: open sensor
constexpr int kDisabledCh = 6;  // CH7: switched off

// The two special channels are set in different places: being off is a setting the module stores,
// the open sensor is a condition of the simulated hardware. Both leave a gap in the chart and an
// empty log cell, but their tiles read differently.
sim::BackgroundModule::Config ModuleWithFaultAndOff() {
  sim::BackgroundModule::Config c;
  c.settings.channels[kDisabledCh].enable = 0;
  c.module.openSensors.set(kFaultCh);
  return c;
}

// A file that can't be opened gives an empty vector, so callers assert the size before they index.
// A newline at the end of the file adds no empty entry, so the size less one is the number of rows
// below the header.
std::vector<std::string> Lines(const QString& path) {
  std::ifstream in(path.toStdString());
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// SetUp() starts neither a module nor a window: the tests do, in that order, so that they can
// first shape the module's configuration or choose the settings store. w, module, store, boxes,
// uses and nextPath come from the rig.
class MonitorE2E : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override { TearDownRig(); }
  // Takes the index from 0: tileValue(4) reads the label "tileValue5". The temporary byte array
  // lives until text() has returned, so the pointer into it stays valid.
  QString tileValue(int ch) const { return text(QStringLiteral("tileValue%1").arg(ch + 1).toUtf8().constData()); }
  // Gives false when the state is not reached within limitMs, so it only checks something inside
  // ASSERT_TRUE.
  bool waitState(LinkState s, int limitMs = 20000) {
    return waitFor([&] { return w->linkState() == s; }, limitMs);
  }
  QString configStatus() const { return text("configStatus"); }
  // Brings the module's values into the configuration tab, the base that later edits are counted
  // against. It has to return void because ASSERT_TRUE leaves its function with a bare return.
  void readAll() {
    click("readAll");
    ASSERT_TRUE(waitFor([&] { return configStatus() == QStringLiteral("已读取全部配置"); })) << configStatus().toStdString();
  }
};

TEST_F(MonitorE2E, TilesShowWhatTheModuleServedWithFaultAndDisabledChannels) {
  startModule(ModuleWithFaultAndOff());
  openWindow();
  connectAt(9600, 1, /*60 s*/ 4);  // one cycle at once, then quiet
  ASSERT_TRUE(waitCycles(1));
  // The header checks below need the identity, so it is waited for apart from the first cycle.
  ASSERT_TRUE(waitFor([&] { return w->board().identity().has_value(); }));
  w->refreshNow();
  const auto served = monitortest::servedTemperatures(*module);
  // Exactly one reply must have been sent: with a second one the tiles could show newer values
  // than served[0], and the exact comparison below would mean nothing.
  ASSERT_EQ(served.size(), 1u);
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch + 1);
    auto* value = find<QLabel>(QStringLiteral("tileValue%1").arg(ch + 1).toUtf8().constData());
    if (ch == kFaultCh) {
      EXPECT_EQ(monitortest::Shown(value), QStringLiteral("错误"));
      EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor(Qt::red));
    } else if (ch == kDisabledCh) {
      EXPECT_EQ(monitortest::Shown(value), QStringLiteral("关闭"));
      EXPECT_FALSE(find<QLabel>(QStringLiteral("tileTitle%1").arg(ch + 1).toUtf8().constData())->isEnabled());
    } else {
      EXPECT_EQ(monitortest::Shown(value), QString::fromStdString(module::tenthsText(served[0][static_cast<size_t>(ch)])) +
                                   QStringLiteral(" °C"));
      EXPECT_TRUE(text(QStringLiteral("tileTitle%1").arg(ch + 1).toUtf8().constData()).contains("PT100"));
    }
  }
  EXPECT_TRUE(text("header").contains("QV64K"));
  EXPECT_TRUE(text("header").contains(QStringLiteral("模块温度")));
  EXPECT_TRUE(text("linkState").contains(QStringLiteral("正在轮询")));
  // At the window's own size the state has room: shown whole, not cut short.
  EXPECT_EQ(monitortest::Shown(find<QLabel>("linkState")).toStdString(), text("linkState").toStdString());
}

// The unit follows each channel's type on the tiles, the chart's axis and in
// the header's firmware.
TEST_F(MonitorE2E, UnitsFollowTheSensorTypes) {
  sim::BackgroundModule::Config c = ModuleWithFaultAndOff();
  // Indexes 9 and 10 are CH10 and CH11, read below as tileValue10 and tileValue11. The other
  // channels keep a temperature type, so three units are in use at once.
  c.settings.channels[9].sensorType = sim::SensorType::MV100;
  c.settings.channels[10].sensorType = sim::SensorType::RES;
  startModule(c);
  openWindow();
  connectAt(9600, 1, /*60 s*/ 4);
  ASSERT_TRUE(waitCycles(1));
  ASSERT_TRUE(waitFor([&] { return w->board().identity().has_value(); }));
  // The chart starts with the plain temperature title. A different one shows that the channel
  // types have reached it, which one good cycle does not prove.
  ASSERT_TRUE(waitFor([&] { return w->trend()->yTitle() != QStringLiteral("温度 (°C)"); }));
  w->refreshNow();
  EXPECT_TRUE(text("tileValue10").endsWith(QStringLiteral(" mV"))) << text("tileValue10").toStdString();
  EXPECT_TRUE(text("tileValue11").endsWith(QStringLiteral(" Ω"))) << text("tileValue11").toStdString();
  EXPECT_TRUE(text("tileValue1").endsWith(QStringLiteral(" °C")));
  EXPECT_EQ(w->trend()->yTitle(), QStringLiteral("数值 (°C / mV / Ω)"));
  // Hidden lines leave the axis to the ones shown.
  w->trend()->setChannelVisible(9, false);
  w->trend()->setChannelVisible(10, false);
  // There is no refreshNow() before this check: the title must follow setChannelVisible()
  // directly. With CH10 and CH11 hidden, only °C channels are left.
  EXPECT_EQ(w->trend()->yTitle(), QStringLiteral("温度 (°C)"));
  EXPECT_TRUE(text("header").contains(QStringLiteral("固件 1.00"))) << text("header").toStdString();
}

TEST_F(MonitorE2E, AModbusTcpGatewayNamedInPortsIsPolledAsASerialLineIs) {
  sim::BackgroundModule::Config c = ModuleWithFaultAndOff();
  c.tcp = sim::TcpEndpoint::Options{.mode = sim::TcpEndpoint::Mode::ModbusTcp};
  startModule(c);
  // The gateway is reached through the same numbered port as the pty: the Ports entry maps that
  // COM number to the module's path. The path is taken from the running module, so this comes
  // after startModule(), and it is in the store before the window opens.
  store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(monitortest::kPort), QString::fromStdString(module->path()));
  openWindow();
  connectAt(9600, 1, /*60 s*/ 4);
  ASSERT_TRUE(waitCycles(1));
  w->refreshNow();
  const auto served = monitortest::servedTemperatures(*module);
  ASSERT_EQ(served.size(), 1u);
  // The same texts are expected as over the serial line: the register's value with its unit, and
  // the fault word for the open sensor.
  EXPECT_EQ(tileValue(0), QString::fromStdString(module::tenthsText(served[0][0])) + QStringLiteral(" °C"));
  EXPECT_EQ(tileValue(kFaultCh), QStringLiteral("错误"));
  EXPECT_TRUE(text("linkState").contains(QStringLiteral("正在轮询")));
}

TEST_F(MonitorE2E, ChartHoldsEverySampleAndLeavesGapsForFaultAndDisabled) {
  startModule(ModuleWithFaultAndOff());
  openWindow();
  // Nothing yet: the chart says so, on an axis a module's values fit.
  EXPECT_TRUE(w->trend()->showsNoData());
  // With no samples the value axis falls back to 0 to 100.
  EXPECT_EQ(w->trend()->yRange(), (std::pair<double, double>{0, 100}));
  connectAt(9600, 1, /*尽快*/ 0);
  ASSERT_TRUE(waitCycles(20));
  w->refreshNow();
  EXPECT_FALSE(w->trend()->showsNoData());
  // "清除" hides every line, "全部" shows them again.
  click("showNone");
  // Both the chart's own flag and the check box are looked at, since a button that changed only
  // one of them would leave the two disagreeing.
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_FALSE(w->trend()->channelVisible(ch)) << ch + 1;
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("show%1").arg(ch + 1).toUtf8().constData())->isChecked()) << ch + 1;
  }
  click("showAll");
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_TRUE(w->trend()->channelVisible(ch)) << ch + 1;
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("show%1").arg(ch + 1).toUtf8().constData())->isChecked()) << ch + 1;
  }
  // Polling stops before anything is counted; otherwise a cycle could arrive between reading the
  // history and reading the board, and the equalities below would fail by chance.
  click("disconnect");
  ASSERT_TRUE(waitState(LinkState::Closed));
  w->refreshNow();
  const auto& h = w->history();
  // The history has an entry for a failed cycle too, while the points drawn further down match the
  // good cycles only.
  EXPECT_EQ(h.cycles(), w->board().goodCycles() + w->board().failedCycles());
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch + 1);
    const size_t drawn = w->trend()->drawnPoints(ch);
    if (ch == kFaultCh || ch == kDisabledCh) EXPECT_EQ(drawn, 0u);
    else EXPECT_EQ(drawn, w->board().goodCycles());
  }
}

TEST_F(MonitorE2E, CsvLogHasOneRowPerCycleAsServedAndAppendsWithOneHeader) {
  startModule(ModuleWithFaultAndOff());
  openWindow();
  nextPath = dir.path() + "/log.csv";
  connectAt(9600, 1, 0);
  ASSERT_TRUE(waitCycles(2));
  click("logButton");
  ASSERT_TRUE(waitFor([&] { return find<QPushButton>("logButton")->text() == QStringLiteral("停止记录"); }));
  // Logging already runs when this count is taken, so cycles may have been written before it. The
  // row count is therefore checked as a lower bound and not as an exact number.
  const uint64_t atStart = w->board().goodCycles();
  ASSERT_TRUE(waitCycles(atStart + 10));
  // Polling ends before logging does, so no cycle is under way while the log is being closed.
  click("disconnect");
  ASSERT_TRUE(waitState(LinkState::Closed));
  click("logButton");
  ASSERT_TRUE(waitFor([&] { return find<QPushButton>("logButton")->text() == QStringLiteral("开始记录"); }));

  // The file is asked for once, when logging starts, and for appending. Stopping the log asks
  // nothing.
  EXPECT_EQ(uses, std::vector<monitor::FileUse>{monitor::FileUse::Append});
  // Holds the replies since connecting, including those sent before the log began. That is why
  // there may be more of them than rows.
  const auto served = monitortest::servedTemperatures(*module);
  auto lines = Lines(nextPath);
  ASSERT_GE(lines.size(), 11u);
  // The types were read at connecting: every channel's unit in the header.
  std::array<std::string_view, module::kChannels> units{};
  // The disabled channel and the open one carry °C in the header as well: the unit comes from the
  // sensor type, not from whether there is a reading.
  units.fill("°C");
  const std::string header = module::csvHeader(units);
  EXPECT_EQ(lines[0], header);
  const size_t rows = lines.size() - 1;
  // Every cycle between start and stop is a row: the window saw at least 10.
  EXPECT_GE(rows, 10u);
  EXPECT_LE(rows, served.size());
  // The rows are consecutive replies of the module, in order.
  // A disabled channel's register is no reading: an empty cell.
  auto cellsOf = [](const std::vector<int16_t>& regs) {
    // Turns one reply into the cells the log should hold. The fault value and the disabled channel
    // become empty cells; the rest are written as tenths.
    std::vector<std::string> c;
    for (size_t ch = 0; ch < regs.size(); ++ch)
      c.push_back(regs[ch] == module::kFaultTemperature || ch == kDisabledCh ? "" : module::tenthsText(regs[ch]));
    return c;
  };
  std::vector<std::vector<std::string>> rowCells;
  for (size_t r = 0; r < rows; ++r) {
    SCOPED_TRACE(r);
    const auto cells = Split(lines[r + 1]);
    // 21 cells are 4 leading ones, 16 channels and the faults text at the end.
    ASSERT_EQ(cells.size(), 21u);
    EXPECT_TRUE(std::regex_match(cells[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})"))) << cells[0];
    EXPECT_TRUE(std::regex_match(cells[1], std::regex(R"(-?\d+)"))) << cells[1];
    EXPECT_EQ(cells[2], "1");
    EXPECT_EQ(cells[3], "ok");
    EXPECT_TRUE(cells[kFaultCh + 4].empty());
    EXPECT_TRUE(cells[kDisabledCh + 4].empty());
    EXPECT_EQ(cells[20], "CH5 fault; CH7 off");  // kFaultCh, kDisabledCh
    // Keeps cells 4 to 19, the 16 channel values, so that rows can be compared with replies
    // without their times.
    rowCells.emplace_back(cells.begin() + 4, cells.begin() + 20);
  }
  bool matched = false;
  // Slides the logged rows along the replies to find where the log began. With 11 rows and 14
  // replies, starts 0 to 3 are tried. Adding on the left avoids an unsigned subtraction that would
  // wrap if there were more rows than replies; then the loop does not run and matched stays false.
  for (size_t start = 0; start + rows <= served.size() && !matched; ++start) {
    matched = true;
    // Stops at the first row that differs; the outer loop then sets matched to true again and
    // tries the next start.
    for (size_t r = 0; r < rows && matched; ++r) matched = rowCells[r] == cellsOf(served[start + r]);
  }
  EXPECT_TRUE(matched) << rows << " rows are not consecutive replies among " << served.size();

  // A second log into the same file: appended, no second header.
  connectAt(9600, 1, 0);
  ASSERT_TRUE(waitState(LinkState::Polling));
  click("logButton");
  ASSERT_TRUE(waitFor([&] { return find<QPushButton>("logButton")->text() == QStringLiteral("停止记录"); }));
  const uint64_t again = w->board().goodCycles();
  ASSERT_TRUE(waitCycles(again + 3));
  click("logButton");
  ASSERT_TRUE(waitFor([&] { return find<QPushButton>("logButton")->text() == QStringLiteral("开始记录"); }));
  const auto after = Lines(nextPath);
  // Polling goes on while this second log is closed, so more than three new rows are allowed. The
  // size check also protects std::equal below, which reads as many lines from after as there are
  // in lines.
  ASSERT_GE(after.size(), lines.size() + 3);
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), after.begin()));
  // Counts whole lines equal to the header, so a second header anywhere in the file would show.
  EXPECT_EQ(std::count(after.begin(), after.end(), header), 1);
}

// Edits three cells, writes them, then compares the module's complete saved settings with the
// expected ones. Comparing the whole structure is what shows that the registers nobody edited kept
// their values.
TEST_F(MonitorE2E, ConfigurationRoundTripChangesExactlyTheEditedRegisters) {
  sim::BackgroundModule::Config c;
  startModule(c);
  openWindow();
  connectAt(9600, 1, /*1 s*/ 2);
  ASSERT_TRUE(waitState(LinkState::Polling));
  readAll();
  // The module's parity in the words of the connection bar.
  auto* parity = qobject_cast<QComboBox*>(find<QTableWidget>("moduleTable")->cellWidget(3, 0));
  ASSERT_NE(parity, nullptr);
  EXPECT_EQ(parity->currentText().toStdString(), find<QComboBox>("parity")->currentText().toStdString());
  EXPECT_EQ(parity->currentText(), QStringLiteral("无校验"));
  auto* table = find<QTableWidget>("configTable");
  // The row is the channel index. Column 0 holds the type, column 2 the offset, column 3 K and
  // column 4 B.
  qobject_cast<QComboBox*>(table->cellWidget(1, 0))->setCurrentText("K");  // CH2 type
  table->item(2, 2)->setText("1.5");                                       // CH3 offset
  table->item(3, 3)->setText("1234");                                      // CH4 K
  EXPECT_EQ(w->configEdit().editedCells().size(), 3u);
  EXPECT_TRUE(boxes.shown.empty());
  click("writeChanges");
  ASSERT_TRUE(waitFor([&] { return configStatus().startsWith(QStringLiteral("已写入")); })) << configStatus().toStdString();
  // The count is of cells, one for each of the three edits above.
  EXPECT_EQ(configStatus(), QStringLiteral("已写入 3 项"));
  EXPECT_TRUE(w->configEdit().editedCells().empty());
  // Goes over every cell and not just the three written, so a difference flagged on an untouched
  // one fails too.
  for (Cell cell : monitor::allCells()) EXPECT_FALSE(w->configEdit().mismatch(cell)) << monitor::cellName(cell);

  sim::ModuleSettings want = c.settings;
  want.channels[1].sensorType = sim::SensorType::K;
  // The offset is stored in tenths, so "1.5" in the table becomes 15. K is stored as typed.
  want.channels[2].offset = 15;
  want.channels[3].k = 1234;
  sim::ModuleSettings now;
  std::string err;
  // The state file may be written a little after the window reports success, so it is read again
  // until it matches.
  ASSERT_TRUE(waitFor([&] {
    // Each try starts from the configured settings, so nothing from an earlier load is left in the
    // result.
    now = c.settings;
    // With no path in the configuration, the state is looked for as module.state in the test's own
    // folder.
    return sim::loadState(c.loop.statePath.empty() ? (dir.path() + "/module.state").toStdString() : c.loop.statePath,
                          now, err) == sim::LoadResult::Loaded && now == want;
  })) << sim::formatState(now);
}

TEST_F(MonitorE2E, SavedFileLoadedBackShowsNoEdits) {
  startModule();
  openWindow();
  connectAt(9600, 1, 2);
  ASSERT_TRUE(waitState(LinkState::Polling));
  readAll();
  // The same path answers both file questions, first for saving and then for loading.
  nextPath = dir.path() + "/module.json";
  click("saveFile");
  // Checked without waiting: the file must be written by the time the click returns.
  ASSERT_TRUE(configStatus().startsWith(QStringLiteral("已保存"))) << configStatus().toStdString();
  ASSERT_TRUE(QFile::exists(nextPath));
  click("loadFile");
  // Loading compares the file with the values read from the module. When nothing differs the
  // status says so, and no cell is marked as edited.
  EXPECT_EQ(configStatus(), QStringLiteral("已载入，与模块相同"));
  EXPECT_EQ(uses, (std::vector<monitor::FileUse>{monitor::FileUse::Write, monitor::FileUse::Open}));
  EXPECT_TRUE(w->configEdit().editedCells().empty());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MonitorE2E, LoadedFileShowsItsValuesAsEditsAndSendsNothing) {
  startModule();
  openWindow();
  connectAt(9600, 1, 2);
  ASSERT_TRUE(waitState(LinkState::Polling));
  readAll();
  auto* table = find<QTableWidget>("configTable");
  // Changed in the table only and never written to the module. The saved file must therefore take
  // the value shown, 999, and not the one the module holds.
  table->item(0, 3)->setText("999");  // CH1 K, saved as an edit
  nextPath = dir.path() + "/edited.json";
  click("saveFile");
  readAll();  // the module's values again, no edits
  ASSERT_TRUE(w->configEdit().editedCells().empty());
  // Marks where the module's log stands, so that only lines added by loading the file are
  // searched.
  const size_t logBefore = module->log().size();
  click("loadFile");
  ASSERT_EQ(w->configEdit().editedCells().size(), 1u);
  EXPECT_EQ(w->configEdit().editedCells()[0], (Cell{0, Field::K}));
  EXPECT_EQ(table->item(0, 3)->text(), "999");
  // Gives a write, if one were sent, time to reach the module's log before the log is read.
  QTest::qWait(300);
  const auto log = module->log();
  // In Modbus a request starts with the station and the function code: 01 06 is station 1 being
  // told to write a single register.
  for (size_t i = logBefore; i < log.size(); ++i) EXPECT_EQ(log[i].find("RX 01 06"), std::string::npos) << log[i];
}

TEST_F(MonitorE2E, LoadedValueOutsideTheModulesRangeIsRefused) {
  startModule();
  openWindow();
  connectAt(9600, 1, 2);
  ASSERT_TRUE(waitState(LinkState::Polling));
  readAll();
  nextPath = dir.path() + "/edited.json";
  click("saveFile");
  QFile f(nextPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // From here on this local hides the rig's text() in this test, so label texts can't be read with
  // it below.
  QByteArray text = f.readAll();
  f.close();
  const int at = text.indexOf("\"offset\": 0");
  // The replacement depends on the exact spelling in the saved file. If that spelling changes, the
  // test stops here and does not load an unaltered file.
  ASSERT_GE(at, 0);
  // 11 is the length of the text searched for, quotes and blank included. The file gives offsets
  // in degrees, so 15 means 150 tenths, above the upper limit of 127.
  text.replace(at, 11, "\"offset\": 15");  // CH1, beyond the module's -12.8..12.7
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
  f.close();
  click("loadFile");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("CH1 偏移值"))) << boxes.shown[0].text.toStdString();
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("-12.8 到 12.7"))) << boxes.shown[0].text.toStdString();
  // The refusal leaves no edits behind: the other values in the file are not taken over either.
  EXPECT_TRUE(w->configEdit().editedCells().empty());
}

TEST_F(MonitorE2E, BadCellInputNamesCellAndRangeAndSendsNothing) {
  startModule();
  openWindow();
  connectAt(9600, 1, 2);
  ASSERT_TRUE(waitState(LinkState::Polling));
  readAll();
  auto* table = find<QTableWidget>("configTable");
  const QString before = table->item(0, 2)->text();
  const size_t logBefore = module->log().size();
  // Setting the text is enough to run the check, with no button pressed. The box is expected as
  // soon as the call returns, so there is no wait.
  table->item(0, 2)->setText("99");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("CH1 偏移值"))) << boxes.shown[0].text.toStdString();
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("-12.8 到 12.7"))) << boxes.shown[0].text.toStdString();
  // A refused entry gives way to the earlier text, so the table never keeps a value that could not
  // be written.
  EXPECT_EQ(table->item(0, 2)->text(), before);
  // Text that is no number is handled like a number out of range, with a box naming the cell and
  // its limits.
  table->item(5, 4)->setText("abc");  // CH6 B
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_TRUE(boxes.shown[1].text.contains(QStringLiteral("CH6 B值")));
  EXPECT_TRUE(boxes.shown[1].text.contains(QStringLiteral("0 到 65535")));
  EXPECT_TRUE(w->configEdit().editedCells().empty());
  click("writeChanges");
  // Both entries were refused, so there is nothing to write and the button only reports that.
  EXPECT_EQ(configStatus(), QStringLiteral("没有修改"));
  QTest::qWait(300);
  const auto log = module->log();
  for (size_t i = logBefore; i < log.size(); ++i) {
    EXPECT_EQ(log[i].find("RX 01 06"), std::string::npos) << log[i];
    // Function code 10 (hex) writes several registers at once, so both kinds of Modbus register
    // write are ruled out.
    EXPECT_EQ(log[i].find("RX 01 10"), std::string::npos) << log[i];
  }
}

TEST_F(MonitorE2E, PulledAdapterIsShownWithoutBoxesAndPollingResumesWhenItIsBack) {
  startModule();
  openWindow();
  connectAt(9600, 1, 0);
  ASSERT_TRUE(waitCycles(3));
  w->refreshNow();
  EXPECT_TRUE(text("stats").startsWith(QStringLiteral("已连接 00:00:"))) << text("stats").toStdString();
  // Kept for comparison after the reconnect: within one session the minimum can only stay or fall,
  // so a higher one later would mean it had been reset.
  const auto minBefore = w->board().tile(0, w->nowMs()).minTenths;
  ASSERT_TRUE(minBefore.has_value());
  // Taken while the values are fresh, before the longer state and stale texts appear.
  const int windowWidth = w->width(), tileWidth = find<QWidget>("tile1")->width();
  module.reset();  // the adapter is pulled
  ASSERT_TRUE(waitState(LinkState::PortLost));
  const monitor::LinkFigures atLoss = w->board().figures();
  w->refreshNow();
  EXPECT_TRUE(text("linkState").contains(QStringLiteral("串口断开")));
  // The raw error text of the port layer must not reach the user; the state is given in the
  // window's own words.
  EXPECT_FALSE(text("linkState").contains(QStringLiteral("port error"))) << text("linkState").toStdString();
  EXPECT_TRUE(text("stats").startsWith(QStringLiteral("未连接  断线 1 次"))) << text("stats").toStdString();
  // Long texts and "(过时)" leave the layout as it was.
  ASSERT_TRUE(waitFor([&] { return monitortest::Shown(find<QLabel>("tileValue1")).contains(QStringLiteral("(过时)")); }));
  // Leaves time for a layout change to take effect, so that the width checks do not pass just by
  // coming too early.
  QTest::qWait(100);
  EXPECT_EQ(w->width(), windowWidth);
  EXPECT_EQ(find<QWidget>("tile1")->width(), tileWidth);
  QTest::qWait(1500);  // a few reopen attempts
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(w->linkState(), LinkState::PortLost);

  startModule();  // plugged back in: a new pty at the same link
  const uint64_t before = w->board().goodCycles();
  ASSERT_TRUE(waitState(LinkState::Polling));
  ASSERT_TRUE(waitCycles(before + 3));
  // The session's counters and extremes run on over the reconnect.
  const monitor::LinkFigures after = w->board().figures();
  // Requests must have grown, since polling resumed. Replies and time-outs may stay equal but must
  // not fall, as they would if the counters started again.
  EXPECT_GT(after.requests, atLoss.requests);
  EXPECT_GE(after.replies, atLoss.replies);
  EXPECT_GE(after.timeouts, atLoss.timeouts);
  // One loss counts once, however many attempts to reopen the port followed it.
  EXPECT_EQ(after.disconnects, 1u);
  const auto minAfter = w->board().tile(0, w->nowMs()).minTenths;
  ASSERT_TRUE(minAfter.has_value());
  EXPECT_LE(*minAfter, *minBefore);

  // And by hand: "断开", then "连接" to the same module: the session goes on.
  click("disconnect");
  ASSERT_TRUE(waitState(LinkState::Closed));
  const uint64_t cyclesBefore = w->board().goodCycles();
  connectAt(9600, 1, 0);
  EXPECT_TRUE(w->sessionKept());
  ASSERT_TRUE(waitCycles(cyclesBefore + 3));
  EXPECT_GE(w->board().figures().requests, after.requests);
  // Still 1: a disconnect made by hand is not counted as a lost line.
  EXPECT_EQ(w->board().figures().disconnects, 1u);
  EXPECT_TRUE(boxes.shown.empty());

  // "清零" starts them again.
  click("clearCounters");
  // Read straight after the click, because the next poll raises the counter again and soon brings
  // a new minimum.
  EXPECT_EQ(w->board().figures().requests, 0u);
  EXPECT_FALSE(w->board().tile(0, w->nowMs()).minTenths.has_value());
  // Good cycles start from 0 as well, so this waits for two that came after the clearing.
  ASSERT_TRUE(waitFor([&] { return w->board().goodCycles() >= 2; }));
  EXPECT_EQ(w->board().figures().disconnects, 0u);
  EXPECT_LT(w->board().figures().requests, after.requests);
}

TEST_F(MonitorE2E, SilentModuleIsShownAsSuchAndLoggedAsEmptyRows) {
  sim::BackgroundModule::Config c;
  c.loop.faults.noAnswer.kind = sim::When::Kind::Always;
  startModule(c);
  responseTimeoutMs = 0;  // nothing comes: the window's own short wait
  openWindow();
  nextPath = dir.path() + "/silent.csv";
  // Logging starts before connecting, so that the first failed cycle is in the file too.
  click("logButton");
  ASSERT_TRUE(waitFor([&] { return find<QPushButton>("logButton")->text() == QStringLiteral("停止记录"); }));
  connectAt(9600, 1, 0);
  ASSERT_TRUE(waitState(LinkState::NoAnswer));
  ASSERT_TRUE(waitFor([&] { return w->board().failedCycles() >= 2; }));
  const auto lines = Lines(nextPath);
  // A header and two rows, read while the log is still open: a failed cycle that has been counted
  // must already be in the file.
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto cells = Split(lines[i]);
    ASSERT_EQ(cells.size(), 21u) << lines[i];
    EXPECT_EQ(cells[2], "1");
    EXPECT_EQ(cells[3], "no answer");
    // Runs from the first channel to the end of the row, so the faults cell must be empty too:
    // without a reply nothing is known about the sensors.
    for (size_t k = 4; k < cells.size(); ++k) EXPECT_TRUE(cells[k].empty()) << lines[i];
  }
  w->refreshNow();
  EXPECT_TRUE(text("linkState").contains(QStringLiteral("模块无应答")));
  // No value was ever received, so the tile shows dashes and not an old value marked as stale.
  EXPECT_EQ(monitortest::Shown(find<QLabel>("tileValue1")), QStringLiteral("--"));
  EXPECT_TRUE(text("stats").contains(QStringLiteral("超时")));
  EXPECT_GT(w->board().figures().timeouts, 0u);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MonitorE2E, AutoFindFindsPortSpeedAndStation) {
  // Speed and station both differ from the 9600 and 1 used in the other tests, so the search has
  // to find them.
  sim::BackgroundModule::Config c;
  c.settings.comm.speedCode = 6;  // 19200
  c.settings.comm.station = 7;
  startModule(c);
  openWindow();
  click("autoFind");
  EXPECT_TRUE(find<QProgressBar>("findProgress")->isVisible());
  EXPECT_TRUE(find<QPushButton>("cancelFind")->isVisible());
  // The progress bar disappears when the search ends. The limit is long because silent
  // combinations of speed and station each cost a wait.
  ASSERT_TRUE(waitFor([&] { return !find<QProgressBar>("findProgress")->isVisible(); }, 120000));
  EXPECT_EQ(find<QComboBox>("port")->currentData().toInt(), monitortest::kPort);
  EXPECT_TRUE(find<QComboBox>("port")->currentText().startsWith(QStringLiteral("COM%1 — ").arg(monitortest::kPort)));
  EXPECT_EQ(find<QComboBox>("baud")->currentText(), "19200");
  EXPECT_EQ(w->findChild<QSpinBox*>("station")->value(), 7);
  EXPECT_TRUE(text("linkState").contains(QStringLiteral("站地址 7"))) << text("linkState").toStdString();
  // What it found connects by itself, and the probe's answer named the
  // station: no station was asked one by one (station 1 is the finder's
  // second probe at every speed, so the stations after it tell).
  ASSERT_TRUE(waitCycles(2));
  // The button is disabled while connected, which shows that the search went on to connect without
  // a click.
  EXPECT_FALSE(find<QPushButton>("connect")->isEnabled());
  for (const std::string& line : module->log())
    for (int st = 2; st <= 6; ++st) {
      char asked[16];
      // Builds the start of a logged read request, such as "RX 02 03" for station 2: 03 is the
      // Modbus code for reading holding registers, and the station is in hexadecimal.
      std::snprintf(asked, sizeof asked, "RX %02X 03", st);
      EXPECT_EQ(line.find(asked), std::string::npos) << line;
    }
}

TEST_F(MonitorE2E, AutoFindCanBeCancelled) {
  startModule();
  openWindow();
  click("autoFind");
  // Progress above 0 shows that the search is really under way, so the cancel interrupts it.
  ASSERT_TRUE(waitFor([&] { return find<QProgressBar>("findProgress")->value() > 0; }));
  click("cancelFind");
  ASSERT_TRUE(waitFor([&] { return !find<QProgressBar>("findProgress")->isVisible(); }));
  EXPECT_EQ(text("linkState"), QStringLiteral("自动查找已取消"));
  EXPECT_TRUE(find<QPushButton>("connect")->isEnabled());
}

TEST_F(MonitorE2E, ChoicesAreRememberedInTheirOwnSection) {
  startModule();
  openWindow();
  connectAt(9600, 1, 3);  // 5 s
  ASSERT_TRUE(waitState(LinkState::Polling));
  click("disconnect");
  EXPECT_EQ(store.get("qv64k", "Monitor", "Port", ""), QString::number(monitortest::kPort));
  EXPECT_EQ(store.get("qv64k", "Monitor", "Baud", ""), "9600");
  // The last argument is what get() returns for a missing key, so "none" coming back means that
  // the monitor wrote nothing there.
  EXPECT_EQ(store.get("qv64k", "Config", "ComPort", "none"), "none");  // the tool's keys untouched
  // Closes the window and opens another on the same store; the choices below can then only come
  // from what was saved.
  w.reset();
  openWindow();
  EXPECT_EQ(find<QComboBox>("port")->currentData().toInt(), monitortest::kPort);
  EXPECT_EQ(find<QComboBox>("period")->currentIndex(), 3);
}


// The user's own settings file, commented, with every section: after a run of
// the monitor only the values it changed differ, byte for byte.
TEST_F(MonitorE2E, UsersSettingsFileKeepsEverythingButTheChangedValues) {
  platform::QtSettingsStore real;
  // Replaces the rig's store and has to be set before openWindow(), so that the window reads and
  // writes the real file.
  settings = &real;
  // The folder must exist before the test writes its own file, because std::ofstream creates no
  // folders.
  ASSERT_TRUE(QDir(dir.path()).mkpath("qv64k"));
  const std::string file = (dir.path() + "/qv64k/qv64k.conf").toStdString();
  const std::string before =
      "; rack 2 cable to the left adapter\n"
      "[Config]\n"
      "ComPort=0\n"
      "Baudrate=5 ; the tool's own\n"
      "\n"
      "[Ports]\n"
      "; the pty of the virtual module\n"
      "COM3 = " + link + "\n"
      "\n"
      "[Monitor]\n"
      "Port=3\n"
      "Baud=19200\n"
      "Parity=0\n"
      "StopBits=0\n"
      "Station=1\n"
      "Period=2   ; 1 s\n"
      "Window=1\n"
      "Unknown=kept as written\n"
      "\n"
      "[Later]\n"
      "Something=else\n";
  { std::ofstream(file, std::ios::binary) << before; }
  startModule();
  openWindow();
  // Checked before connectAt() changes it, which shows that the file was really read and the later
  // difference is a change.
  EXPECT_EQ(find<QComboBox>("baud")->currentText(), "19200");  // read from the file
  connectAt(9600, 1, 0);  // "尽快" at 9600
  ASSERT_TRUE(waitCycles(2));
  click("disconnect");
  // The window is destroyed before the file is read, so anything it saves on closing is included
  // in the comparison.
  w.reset();
  // Binary mode on both sides keeps line ends as they are, which a byte for byte comparison needs.
  std::ifstream in(file, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected = before;
  expected.replace(expected.find("Baud=19200"), 10, "Baud=9600");
  // Only the digit changes. The search includes the blank after it, and the remaining blanks and
  // the remark stay: "Period=2   ; 1 s" becomes "Period=0   ; 1 s", although the remark no longer
  // fits.
  expected.replace(expected.find("Period=2 "), 9, "Period=0 ");
  EXPECT_EQ(after, expected);
}


// Nothing runs while nothing changes: no redraw is pending in a window that
// is not connected, only the stale deadline and the connection clock while
// polling, and after "断开" nothing once the last values have turned stale.
TEST_F(MonitorE2E, IdleWindowWaitsForNothingButItsDeadlines) {
  startModule();
  openWindow();
  // Lets the redraws caused by opening the window finish before asking whether one is pending.
  QTest::qWait(300);
  EXPECT_FALSE(w->refreshPending());
  connectAt(9600, 1, /*1 s*/ 2);
  ASSERT_TRUE(waitCycles(1));
  QTest::qWait(300);
  EXPECT_TRUE(w->refreshPending());  // the "(过时)" deadline and "已连接" clock
  click("disconnect");
  ASSERT_TRUE(waitState(LinkState::Closed));
  // After the disconnect one deadline is left, the one that marks the last values as stale; once
  // it has passed nothing may be pending.
  ASSERT_TRUE(waitFor([&] { return !w->refreshPending(); }, 20000));
  EXPECT_TRUE(monitortest::Shown(find<QLabel>("tileValue1")).contains(QStringLiteral("(过时)")));
  QTest::qWait(300);
  // Asked again after a pause, so that a timer that starts itself anew would be noticed.
  EXPECT_FALSE(w->refreshPending());
}


// "导出": the chart as PNG, then the samples of the window shown as CSV with
// the log's columns, each value as the module served it.
TEST_F(MonitorE2E, ExportWritesThePictureAndTheSamplesShown) {
  startModule();
  openWindow();
  connectAt(9600, 1, 0);
  ASSERT_TRUE(waitCycles(3));
  // Stops new cycles, so that the exported rows and recentCycles() describe the same samples.
  click("disconnect");
  ASSERT_TRUE(waitState(LinkState::Closed));
  const QString png = dir.path() + "/chart.png", csv = dir.path() + "/chart.csv";
  // The answers to the two file questions, in the order they are asked: the picture first, then
  // the samples.
  paths = {png, csv};
  click("exportChart");
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0], monitor::FileUse::Write);
  QFile picture(png);
  ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
  // A PNG file starts with a fixed 8-byte signature; its first four bytes are enough to tell the
  // format.
  EXPECT_TRUE(picture.read(8).startsWith("\x89PNG"));
  const auto lines = Lines(csv);
  ASSERT_EQ(lines.size(), w->recentCycles().rows().size() + 1);
  EXPECT_EQ(lines[0], module::csvHeader());
  const auto served = monitortest::servedTemperatures(*module);
  ASSERT_GE(served.size(), lines.size() - 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto cells = Split(lines[i]);
    ASSERT_EQ(cells.size(), 21u) << lines[i];
    EXPECT_EQ(cells[3], "ok") << lines[i];
    // Row i is compared with reply i - 1, counted from the first one after connecting, so a
    // skipped or repeated cycle would shift the values. Cell 4 is CH1, the one channel compared
    // here.
    EXPECT_EQ(cells[4], module::tenthsText(served[i - 1][0])) << lines[i];
  }
  EXPECT_TRUE(text("logLabel").contains(QStringLiteral("已导出"))) << text("logLabel").toStdString();
}

}  // namespace

namespace {

// "校准" on a module whose channels measure a known 20.0: the offsets the
// reference asks for are written, verified and recorded; CH5's open sensor
// is refused.
TEST_F(MonitorE2E, CalibrationDialogWritesVerifiesAndRecordsTheOffsets) {
  sim::BackgroundModule::Config c = ModuleWithFaultAndOff();
  // In tenths: every working channel measures 20.0 before its offset is added.
  c.module.trueTenths = 200;
  // CH2 starts with an offset of 0.7 and so reads 20.7, which makes the dialog correct an existing
  // offset and not just set one from 0.
  c.settings.channels[1].offset = 7;
  startModule(c);
  openWindow();
  connectAt();
  ASSERT_TRUE(waitCycles(1));
  click("calibrate");
  auto* dialog = w->findChild<monitor::CalibrateDialog*>("calibrateDialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QLineEdit*>("calibrateChannels")->setText("1,2,5");
  // For CH1 the offset must go from 0 to 0.3. CH2 reads 0.4 too high, so its 0.7 must come down to
  // 0.3; both end at 3 tenths.
  dialog->findChild<QDoubleSpinBox*>("calibrateReference")->setValue(20.3);
  dialog->findChild<QSpinBox*>("calibrateSamples")->setValue(3);
  const QString record = dir.path() + "/cal.jsonl";
  dialog->findChild<QLineEdit*>("calibrateRecord")->setText(record);
  auto* start = dialog->findChild<QPushButton*>("calibrateStart");
  QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
  auto* status = dialog->findChild<QLabel*>("calibrateStatus");
  ASSERT_TRUE(waitFor([&] { return !dialog->running(); }, 30000)) << status->text().toStdString();
  EXPECT_EQ(status->text(), QStringLiteral("3 个通道中 2 个合格"));
  auto* table = dialog->findChild<QTableWidget*>("calibrateResults");
  // One row for each channel asked for, in the order typed, so row 2 is CH5. The columns checked
  // are the result, the reading before, the offset before and after, and the reading after.
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("合格"));
  EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("20.7"));
  EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("0.7 → 0.3"));
  EXPECT_EQ(table->item(1, 4)->text(), QStringLiteral("20.3"));
  EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("传感器故障"));
  // Why, in the language shown.
  EXPECT_EQ(table->item(2, 1)->toolTip(), QStringLiteral("有读数为传感器故障"));

  const auto rec = Lines(record);
  // The refused channel is recorded as well, so there are three lines; rec[1] is CH2.
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_NE(rec[1].find("\"offset_before\":0.7,\"offset_after\":0.3"), std::string::npos) << rec[1];
  // The port as qv64k-cli names it, so that a report matches it by port too.
  EXPECT_TRUE(std::regex_search(rec[1], std::regex("\"port\":\"COM[0-9]+\""))) << rec[1];
  // In the module: the offsets, and K and B as they were.
  ASSERT_TRUE(waitFor([&] {
    sim::ModuleSettings s;
    std::string err;
    return sim::loadState(dir.path().toStdString() + "/module.state", s, err) == sim::LoadResult::Loaded &&
           s.channels[0].offset == 3 && s.channels[1].offset == 3;
  }));
  // Loaded once more for the checks below, because the s inside the lambda is gone when the wait
  // ends.
  sim::ModuleSettings s;
  std::string err;
  ASSERT_EQ(sim::loadState(dir.path().toStdString() + "/module.state", s, err), sim::LoadResult::Loaded);
  // CH5 was refused, so its offset must still be the 0 it started with.
  EXPECT_EQ(s.channels[4].offset, 0);
  EXPECT_EQ(s.channels[0].k, sim::ChannelSettings{}.k);
  EXPECT_EQ(s.channels[0].b, sim::ChannelSettings{}.b);

  // A record that cannot be kept (a folder) is refused before any offset is written.
  dialog->findChild<QDoubleSpinBox*>("calibrateReference")->setValue(25.0);
  dialog->findChild<QLineEdit*>("calibrateRecord")->setText(dir.path());
  QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
  ASSERT_TRUE(waitFor([&] { return !dialog->running(); }, 30000)) << status->text().toStdString();
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("记录文件无法写入，未校准"))) << status->text().toStdString();
  ASSERT_EQ(sim::loadState(dir.path().toStdString() + "/module.state", s, err), sim::LoadResult::Loaded);
  EXPECT_EQ(s.channels[0].offset, 3);
  EXPECT_EQ(s.channels[1].offset, 3);
}

}  // namespace
