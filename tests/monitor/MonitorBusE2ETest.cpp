// The monitor polling a bus of virtual modules over a real pty, offscreen:
// the overview shows each station as its registers hold it, a silent
// station goes to "no answer" while the others keep their rate, the log has
// every station's replies, a click on a row moves the live view and the
// configuration tab to that station, and the station list is remembered.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "module/ModuleMap.h"
#include "monitor/BusOverview.h"
#include "monitor/TrendView.h"
#include "tests/monitor/MonitorRig.h"

namespace {

using monitor::BusOverview;
using monitor::LinkState;
using monitortest::servedTemperatures;
using monitortest::Split;
using monitortest::waitFor;

constexpr int kOpenCh = 2;  // CH3 of station 5: open sensor

class MonitorBusE2E : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override { TearDownRig(); }
  // Stations 1, 5 and 9; 9 falls silent `silentAfterMs` after the start
  // (never when negative). Station 5 has CH3 open and CH2 off, type K.
  void startBus(int64_t silentAfterMs) {
    sim::BackgroundModule::Config c;
    c.bus = sim::BackgroundModule::stations({1, 5, 9});
    c.bus[1].channels[1].enable = 0;
    for (auto& ch : c.bus[1].channels) ch.sensorType = sim::SensorType::K;
    sim::VirtualModule::Options five = c.module;
    five.openSensors.set(kOpenCh);
    c.perStation[5] = five;
    if (silentAfterMs >= 0) {
      sim::VirtualModule::Options nine = c.module;
      nine.outage = {.startMs = silentAfterMs, .lengthMs = 3'600'000};
      c.perStation[9] = nine;
    }
    startModule(c);
  }
  void connectStations(const QString& list, int station = 1) {
    find<QLineEdit>("stations")->setText(list);
    connectAt(9600, station, 0);  // "尽快"
  }
  QTableWidget* table() const { return w->overview()->table(); }
  QString cell(int station, int col) const {
    const int row = w->overview()->rowOf(station);
    return row >= 0 && table()->item(row, col) ? table()->item(row, col)->text() : QString();
  }
  // Good readings of a station so far.
  uint64_t good(int station) const {
    if (station == w->chosenStation()) return w->board().goodCycles();
    auto it = w->stations().find(station);
    return it == w->stations().end() ? 0 : it->second.board.goodCycles();
  }
  // The overview's 16 cells of `station` are one reply the module sent.
  ::testing::AssertionResult rowIsServed(int station) {
    w->refreshNow();
    std::vector<QString> shown;
    for (int ch = 0; ch < module::kChannels; ++ch) shown.push_back(cell(station, BusOverview::kFirstChannelColumn + ch));
    for (const auto& regs : servedTemperatures(*module, station)) {
      bool same = true;
      for (int ch = 0; ch < module::kChannels && same; ++ch) {
        const int16_t v = regs[static_cast<size_t>(ch)];
        QString want = v == module::kFaultTemperature ? QStringLiteral("错误")
                                                       : QString::fromStdString(module::tenthsText(v)) + "°C";
        if (station == 5 && ch == 1) want = QStringLiteral("关闭");
        same = shown[static_cast<size_t>(ch)] == want;
      }
      if (same) return ::testing::AssertionSuccess();
    }
    QStringList all;
    for (const QString& s : shown) all << s;
    return ::testing::AssertionFailure() << "station " << station << " shows " << all.join(" | ").toStdString()
                                         << ", which it never sent";
  }
};

TEST_F(MonitorBusE2E, OverviewShowsEachStationAsServedAndASilentOneGoesToNoAnswer) {
  startBus(6000);
  responseTimeoutMs = 0;  // a silent station costs the window's own short wait
  openWindow();
  connectStations("1,5,9");
  ASSERT_TRUE(waitFor([&] { return good(1) >= 5 && good(5) >= 5 && good(9) >= 5; }));
  // Setup read: station 5's CH2 is off, its model known.
  ASSERT_TRUE(waitFor([&] {
    w->refreshNow();
    return cell(5, BusOverview::kFirstChannelColumn + 1) == QStringLiteral("关闭") && cell(9, 1) == "QV64K";
  }));
  for (int st : {1, 5, 9}) {
    EXPECT_TRUE(rowIsServed(st));
    EXPECT_EQ(cell(st, 2), QStringLiteral("正常"));
  }
  EXPECT_EQ(cell(5, BusOverview::kFirstChannelColumn + kOpenCh), QStringLiteral("错误"));
  const int row5 = w->overview()->rowOf(5);
  EXPECT_EQ(table()->item(row5, BusOverview::kFirstChannelColumn + kOpenCh)->foreground().color(), QColor("red"));
  EXPECT_EQ(cell(1, BusOverview::kFirstChannelColumn + kOpenCh).endsWith(QStringLiteral("°C")), true);

  // Station 1's rate while all answer, then while 9 is silent.
  ASSERT_TRUE(waitFor([&] { return good(1) >= 8; }));
  const uint64_t a0 = good(1);
  QTest::qWait(2000);
  const uint64_t before = good(1) - a0;
  ASSERT_TRUE(waitFor([&] {
    w->refreshNow();
    return cell(9, 2).startsWith(QStringLiteral("无应答 (自 "));
  })) << cell(9, 2).toStdString();
  EXPECT_EQ(table()->item(w->overview()->rowOf(9), 2)->foreground().color(), QColor("red"));
  EXPECT_EQ(w->linkState(), LinkState::Polling) << "the others still answer";
  const uint64_t b0 = good(1);
  QTest::qWait(4000);
  const uint64_t after = good(1) - b0;
  // Two stations now share the line that three did: the rate must not fall
  // (with room for a loaded machine). That 9 is backed off, not tried every
  // cycle, its time-outs below show.
  EXPECT_GE(static_cast<double>(after) / 4.0, 0.7 * static_cast<double>(before) / 2.0)
      << before << " in 2 s before, " << after << " in 4 s after";
  EXPECT_TRUE(rowIsServed(1));
  // 9's last values are kept but marked stale once the limit passes.
  ASSERT_TRUE(waitFor([&] {
    w->refreshNow();
    return cell(9, BusOverview::kFirstChannelColumn).endsWith(" *");
  }));
  EXPECT_GE(w->stations().at(9).status.figures.timeouts, 1u);
  EXPECT_LE(w->stations().at(9).status.figures.timeouts, 4u) << "backed off";
  EXPECT_LE(w->board().figures().timeouts, 4u) << "the line lost no more than 9's tries";
}

TEST_F(MonitorBusE2E, LogHasEveryStationsRepliesOneRowPerStationAndCycle) {
  startBus(-1);
  openWindow();
  connectStations("1,5,9");
  ASSERT_TRUE(waitFor([&] { return good(9) >= 1; }));
  nextPath = dir.path() + "/bus.csv";
  click("logButton");
  ASSERT_TRUE(waitFor([&] { return text("logLabel").startsWith(QStringLiteral("记录到")); }));
  const uint64_t start = good(9);
  ASSERT_TRUE(waitFor([&] { return good(9) >= start + 6; }));
  click("logButton");
  ASSERT_TRUE(waitFor([&] { return find<QPushButton>("logButton")->text() == QStringLiteral("开始记录"); }));
  std::ifstream in(nextPath.toStdString());
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  ASSERT_GE(rows.size(), 1u + 3u * 6u);
  EXPECT_EQ(rows[0].rfind("time,utc_offset_min,station,status,CH1", 0), 0u);
  // Rows of a cycle in list order; where the first one starts depends on
  // when the log began.
  std::vector<int> order;
  for (size_t i = 1; i < rows.size(); ++i)
    order.push_back(std::stoi(Split(rows[i])[static_cast<size_t>(monitortest::ColumnOf(Split(rows[0]), "station"))]));
  const int want[] = {1, 5, 9};
  const size_t first = static_cast<size_t>(std::find(std::begin(want), std::end(want), order[0]) - std::begin(want));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], want[(first + i) % 3]) << "row " << i + 1;
  const auto header = Split(rows[0]);
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto cells = Split(rows[i]);
    const int st = std::stoi(cells[static_cast<size_t>(monitortest::ColumnOf(header, "station"))]);
    bool served = false;
    for (const auto& regs : servedTemperatures(*module, st)) {
      bool same = true;
      for (int ch = 0; ch < module::kChannels && same; ++ch) {
        const int16_t v = regs[static_cast<size_t>(ch)];
        const int col = monitortest::ColumnOf(header, "CH" + std::to_string(ch + 1));
        // Station 5's CH2 is off: its register is no reading.
        const bool empty = v == module::kFaultTemperature || (st == 5 && ch == 1);
        same = col >= 0 && cells[static_cast<size_t>(col)] == (empty ? "" : module::tenthsText(v));
      }
      served = served || same;
    }
    EXPECT_TRUE(served) << "not a reply of station " << st << ": " << rows[i];
    const int faults = monitortest::ColumnOf(header, "faults");
    ASSERT_GE(faults, 0) << rows[0];
    EXPECT_EQ(cells[static_cast<size_t>(faults)], st == 5 ? "CH2 off; CH3 fault" : "") << rows[i];
  }
}

TEST_F(MonitorBusE2E, ClickingARowSwitchesTilesAndConfigurationToThatStation) {
  startBus(-1);
  openWindow();
  connectStations("1,5,9");
  ASSERT_TRUE(waitFor([&] { return good(5) >= 3 && good(1) >= 3; }));
  const uint64_t oneBefore = good(1);
  const int row = w->overview()->rowOf(5);
  ASSERT_GE(row, 0);
  QTableWidget* t = table();
  const QRect r = t->visualItemRect(t->item(row, 2));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
  ASSERT_EQ(w->chosenStation(), 5);
  EXPECT_EQ(w->findChild<QSpinBox*>("station")->value(), 5);
  // The tiles are station 5's: CH2 off, CH3 open; its history came along.
  ASSERT_TRUE(waitFor([&] {
    w->refreshNow();
    return text("tileValue2") == QStringLiteral("关闭") && text("tileValue3").startsWith(QStringLiteral("错误"));
  })) << text("tileValue2").toStdString();
  EXPECT_GE(w->board().goodCycles(), 3u);
  EXPECT_GE(good(1), oneBefore) << "station 1's readings kept";
  // The configuration tab reads station 5: type K on every channel, CH2 off.
  ASSERT_TRUE(waitFor([&] { return text("configStatus") == QStringLiteral("已读取全部配置"); }))
      << text("configStatus").toStdString();
  ASSERT_TRUE(w->configEdit().hasValues());
  EXPECT_EQ(w->configEdit().shown().channels[0].typeCode, sim::SensorType::K);
  EXPECT_FALSE(w->configEdit().shown().channels[1].enabled);
  EXPECT_TRUE(w->configEdit().shown().channels[0].enabled);
  EXPECT_TRUE(text("header").contains(QStringLiteral("站地址 5"))) << text("header").toStdString();

  // Station 1's CH1 beside station 5's lines: drawn from station 1's history.
  auto* compare = find<QComboBox>("compareStation");
  ASSERT_NE(compare->findText(QStringLiteral("站1")), -1);
  EXPECT_EQ(compare->findText(QStringLiteral("站5")), -1) << "the chosen station is not offered";
  compare->setCurrentIndex(compare->findText(QStringLiteral("站1")));
  find<QComboBox>("compareChannel")->setCurrentIndex(0);
  w->refreshNow();
  EXPECT_GE(w->trend()->comparisonPoints(), 2u);
  // Its legend says which line the dashed one is.
  EXPECT_TRUE(find<QWidget>("compareLegend")->isVisible());
  EXPECT_EQ(text("compareLegendText"), QStringLiteral("站1 CH1"));
  compare->setCurrentIndex(0);
  w->refreshNow();
  EXPECT_EQ(w->trend()->comparisonPoints(), 0u);
  EXPECT_FALSE(find<QWidget>("compareLegend")->isVisible());
}

TEST_F(MonitorBusE2E, StationListIsRememberedAndABadOneIsRefused) {
  startBus(-1);
  openWindow();
  connectStations("1-2, 9");
  ASSERT_TRUE(waitFor([&] { return good(9) >= 1; }));
  EXPECT_EQ(w->overview()->stations(), (std::vector<int>{1, 2, 9}));
  // Station 2 is not on the bus: no answer, while 1 and 9 are read.
  ASSERT_TRUE(waitFor([&] {
    w->refreshNow();
    return cell(2, 2).startsWith(QStringLiteral("无应答"));
  }));
  click("disconnect");
  w->refreshNow();
  EXPECT_EQ(cell(1, 2), "--") << "no state once disconnected";
  EXPECT_NE(cell(1, BusOverview::kFirstChannelColumn), "--") << "the last values stay";
  EXPECT_EQ(store.get("qv64k", "Monitor", "Stations", ""), "1-2, 9");
  w.reset();
  openWindow();
  EXPECT_EQ(find<QLineEdit>("stations")->text(), "1-2, 9");
  find<QLineEdit>("stations")->setText("1,300");
  click("connect");
  EXPECT_TRUE(text("linkState").contains(QStringLiteral("站点列表有误"))) << text("linkState").toStdString();
  EXPECT_TRUE(find<QPushButton>("connect")->isEnabled()) << "not connected";
}

TEST_F(MonitorBusE2E, ScanStationsFillsTheList) {
  sim::BackgroundModule::Config c;
  c.bus = sim::BackgroundModule::stations({2, 7});
  for (auto& s : c.bus) s.comm.speedCode = 11;  // 115200
  startModule(c);
  openWindow();
  auto* port = find<QComboBox>("port");
  port->setCurrentIndex(port->findData(monitortest::kPort));
  find<QComboBox>("baud")->setCurrentText("115200");
  // The window fits a 1280-pixel screen with every button of the connection
  // bar inside it: before, during and after the scan.
  auto fits = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_LE(w->frameGeometry().width(), 1280);
    EXPECT_LE(w->minimumSizeHint().width(), 1280);
    for (QPushButton* b : find<QWidget>("connectionBar")->findChildren<QPushButton*>()) {
      if (!b->isVisible()) continue;
      const QRect r(b->mapTo(w.get(), QPoint(0, 0)), b->size());
      EXPECT_TRUE(w->rect().contains(r)) << b->objectName().toStdString() << " outside the window";
    }
  };
  fits("before");
  click("scanStations");
  ASSERT_TRUE(waitFor([&] { return find<QWidget>("findProgress")->isVisible(); }));
  fits("during");
  ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("stations")->text() == "2,7"; }, 90000))
      << find<QLineEdit>("stations")->text().toStdString() << " / " << text("linkState").toStdString();
  EXPECT_EQ(w->findChild<QSpinBox*>("station")->value(), 2);
  ASSERT_TRUE(waitFor([&] { return w->linkState() == LinkState::Polling; }));
  QTest::qWait(50);  // laid out again
  fits("after");
}

}  // namespace

namespace {

TEST_F(MonitorBusE2E, AChosenStationGivenANewAddressIsPolledThere) {
  startBus(-1);
  openWindow();
  connectStations("1,5");
  ASSERT_TRUE(waitFor([&] { return good(5) >= 2 && good(1) >= 2; }));
  QTest::mouseClick(table()->viewport(), Qt::LeftButton, {},
                    table()->visualItemRect(table()->item(w->overview()->rowOf(5), 2)).center());
  ASSERT_TRUE(waitFor([&] { return text("configStatus") == QStringLiteral("已读取全部配置"); }));
  find<QTableWidget>("moduleTable")->item(0, 0)->setText("6");  // 站地址
  click("writeChanges");
  ASSERT_TRUE(waitFor([&] { return text("configStatus").startsWith(QStringLiteral("已写入")); }))
      << text("configStatus").toStdString();
  ASSERT_EQ(w->chosenStation(), 6);
  EXPECT_EQ(w->overview()->stations(), (std::vector<int>{1, 6}));
  EXPECT_EQ(find<QLineEdit>("stations")->text(), "1,6");
  const uint64_t at = w->board().goodCycles();
  ASSERT_TRUE(waitFor([&] { return w->board().goodCycles() >= at + 3; })) << "station 6 is polled";
  w->refreshNow();
  EXPECT_EQ(cell(6, 2), QStringLiteral("正常"));
}

}  // namespace

namespace {

TEST_F(MonitorBusE2E, ASilentChosenStationCostsTheLineNoMoreThanItsBackOff) {
  startBus(0);  // 9 silent from the start
  responseTimeoutMs = 0;  // the window's own short wait
  openWindow();
  connectStations("1,9", 9);
  ASSERT_EQ(w->chosenStation(), 9);
  ASSERT_TRUE(waitFor([&] { return good(1) >= 3; }));
  QTest::qWait(5500);
  // Its three quick tries, one slow one, and the setup and module
  // temperature tried once before its first poll; not every 2 s and 5 s.
  EXPECT_LE(w->board().figures().timeouts, 6u);
  EXPECT_GE(good(1), 20u) << "station 1 read all along";
  w->refreshNow();
  EXPECT_TRUE(cell(9, 2).startsWith(QStringLiteral("无应答"))) << cell(9, 2).toStdString();
}

}  // namespace
