// What the monitor says of a channel that is off, one with a sensor fault
// and one with a value is the same in every output (log rows, tiles,
// overview) for one station and for several, whichever station was chosen
// first; and a log goes on through a line that drops and comes back, a
// "port error" row for each reading missed. The virtual module over a real
// pty (or TCP), offscreen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <fstream>
#include <map>

#include "monitor/BusOverview.h"
#include "tests/monitor/MonitorRig.h"

namespace monitoroutputs {

using monitor::BusOverview;
using monitor::LinkState;
using monitortest::ColumnOf;
using monitortest::Split;
using monitortest::waitFor;

// On every station: CH1 a steady value, CH2 off, CH3 an open sensor.
constexpr int kOffCh = 1, kFaultCh = 2;
// Each station's steady reading (tenths): told apart in every output.
int16_t SteadyTenths(int station) { return static_cast<int16_t>(100 + 3 * station); }

std::vector<std::vector<std::string>> Rows(const QString& path) {
  std::ifstream in(path.toStdString());
  std::vector<std::vector<std::string>> out;
  for (std::string l; std::getline(in, l);) out.push_back(Split(l));
  return out;
}

class MonitorOutputsE2E : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override { TearDownRig(); }

  // Empty `stations`: one module at station 1, polled as one station.
  static sim::BackgroundModule::Config Modules(const std::vector<int>& stations) {
    sim::BackgroundModule::Config c;
    auto setUp = [](sim::ModuleSettings& m) { m.channels[kOffCh].enable = 0; };
    if (stations.empty()) {
      setUp(c.settings);
      c.module.openSensors.set(kFaultCh);
      c.module.trueTenths = SteadyTenths(1);
      return c;
    }
    for (int st : stations) {
      sim::ModuleSettings m;
      m.comm.station = static_cast<uint16_t>(st);
      setUp(m);
      c.bus.push_back(m);
      sim::VirtualModule::Options o;
      o.openSensors.set(kFaultCh);
      o.trueTenths = SteadyTenths(st);
      c.perStation[static_cast<uint16_t>(st)] = o;
    }
    return c;
  }
  uint64_t good(int station) const {
    if (station == w->chosenStation()) return w->board().goodCycles();
    auto it = w->stations().find(station);
    return it == w->stations().end() ? 0 : it->second.board.goodCycles();
  }
  QString overviewCell(int station, int ch) const {
    const int row = w->overview()->rowOf(station);
    QTableWidgetItem* item = row < 0 ? nullptr : w->overview()->table()->item(row, BusOverview::kFirstChannelColumn + ch);
    return item ? item->text() : QString();
  }
  QString tile(const char* part, int ch) const {
    return text(QStringLiteral("%1%2").arg(part).arg(ch + 1).toUtf8().constData());
  }
  void startLog(const QString& path) {
    nextPath = path;
    click("logButton");
    ASSERT_TRUE(waitFor([&] { return text("logLabel").startsWith(QStringLiteral("记录到")); })) << text("logLabel").toStdString();
  }
  void stopLog() {
    click("logButton");
    ASSERT_TRUE(waitFor([&] { return find<QPushButton>("logButton")->text() == QStringLiteral("开始记录"); }));
  }
};

// What each output must show of CH1 (value), CH2 (off) and CH3 (fault) of a
// station whose steady reading is `tenths`.
struct Shown {
  std::string csv;
  QString tile, minMax, overview;
};
Shown Expected(int ch, int16_t tenths) {
  const std::string v = module::tenthsText(tenths);
  const QString q = QString::fromStdString(v);
  if (ch == kOffCh) return {"", QStringLiteral("关闭"), QStringLiteral("最低 --  最高 --"), QStringLiteral("关闭")};
  if (ch == kFaultCh) return {"", QStringLiteral("错误"), QStringLiteral("最低 --  最高 --"), QStringLiteral("错误")};
  return {v, q + QStringLiteral(" °C"), QStringLiteral("最低 %1  最高 %1").arg(q), q + QStringLiteral("°C")};
}

struct OutputsCase {
  const char* name;
  std::vector<int> stations;  // empty: one station
};

class MonitorOutputsTable : public MonitorOutputsE2E, public ::testing::WithParamInterface<OutputsCase> {};

TEST_P(MonitorOutputsTable, OffFaultAndValueAreTheSameInLogTilesAndOverview) {
  const OutputsCase& c = GetParam();
  startModule(Modules(c.stations));
  openWindow();
  QStringList list;
  for (int st : c.stations) list << QString::number(st);
  find<QLineEdit>("stations")->setText(list.join(","));
  connectAt(9600, 1, /*尽快*/ 0);
  const std::vector<int> watched = c.stations.empty() ? std::vector<int>{1} : c.stations;
  ASSERT_TRUE(waitFor([&] {
    for (int st : watched)
      if (good(st) < 2) return false;
    return true;
  }));
  const QString path = dir.path() + "/log.csv";
  startLog(path);
  std::map<int, uint64_t> at;
  for (int st : watched) at[st] = good(st);
  ASSERT_TRUE(waitFor([&] {
    for (int st : watched)
      if (good(st) < at[st] + 4) return false;
    return true;
  }));
  stopLog();

  // The log: every row of every station by its header's names.
  const auto rows = Rows(path);
  ASSERT_GE(rows.size(), 2u);
  const auto& header = rows[0];
  const int stationCol = ColumnOf(header, "station"), statusCol = ColumnOf(header, "status");
  ASSERT_GE(stationCol, 0);
  ASSERT_GE(statusCol, 0);
  std::map<int, int> okRows;
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& cells = rows[r];
    ASSERT_GT(cells.size(), static_cast<size_t>(statusCol)) << r;
    if (cells[static_cast<size_t>(statusCol)].rfind("ok", 0) != 0) continue;
    const int st = std::stoi(cells[static_cast<size_t>(stationCol)]);
    ++okRows[st];
    for (int ch : {0, kOffCh, kFaultCh}) {
      const int col = ColumnOf(header, "CH" + std::to_string(ch + 1));
      ASSERT_GE(col, 0) << "CH" << ch + 1;
      ASSERT_GT(cells.size(), static_cast<size_t>(col));
      EXPECT_EQ(cells[static_cast<size_t>(col)], Expected(ch, SteadyTenths(st)).csv)
          << "row " << r << ", station " << st << ", CH" << ch + 1;
    }
  }
  for (int st : watched) EXPECT_GE(okRows[st], 4) << "station " << st;

  // Tiles of each station in turn (the later ones chosen after they were
  // polled unchosen), and the overview's row of every station.
  for (int st : watched) {
    SCOPED_TRACE("station " + std::to_string(st));
    if (st != w->chosenStation()) {
      QTableWidget* t = w->overview()->table();
      QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(w->overview()->rowOf(st), 2)).center());
      ASSERT_EQ(w->chosenStation(), st);
    }
    const uint64_t now = good(st);
    ASSERT_TRUE(waitFor([&] { return good(st) >= now + 2; }));
    w->refreshNow();
    for (int ch : {0, kOffCh, kFaultCh}) {
      SCOPED_TRACE("CH" + std::to_string(ch + 1));
      const Shown want = Expected(ch, SteadyTenths(st));
      EXPECT_EQ(tile("tileValue", ch).toStdString(), want.tile.toStdString());
      EXPECT_EQ(tile("tileMinMax", ch).toStdString(), want.minMax.toStdString());
      if (c.stations.empty()) continue;
      for (int other : watched)
        EXPECT_EQ(overviewCell(other, ch).toStdString(), Expected(ch, SteadyTenths(other)).overview.toStdString())
            << "overview, station " << other;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stations, MonitorOutputsTable,
                         ::testing::Values(OutputsCase{"OneStation", {}}, OutputsCase{"Several", {1, 5, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line drops (the pty goes, the device server stops) and comes back.
struct DropCase {
  const char* name;
  std::vector<int> stations;  // empty: one station
  bool tcp;
};

class MonitorLineDrop : public MonitorOutputsE2E, public ::testing::WithParamInterface<DropCase> {};

TEST_P(MonitorLineDrop, LogKeepsAPortErrorRowPerMissedReadingAndGoesOnWhenTheLineIsBack) {
  const DropCase& c = GetParam();
  sim::BackgroundModule::Config modules = Modules(c.stations);
  if (c.tcp) modules.tcp = sim::TcpEndpoint::Options{};
  startModule(modules);
  if (c.tcp) {
    // The device server comes back at the same address.
    modules.tcp->port = static_cast<int>(module->tcp()->port());
    store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(monitortest::kPort), QString::fromStdString(module->path()));
  }
  openWindow();
  QStringList list;
  for (int st : c.stations) list << QString::number(st);
  find<QLineEdit>("stations")->setText(list.join(","));
  connectAt(9600, 1, /*1 s*/ 2);
  const std::vector<int> watched = c.stations.empty() ? std::vector<int>{1} : c.stations;
  ASSERT_TRUE(waitFor([&] { return good(watched.back()) >= 1; }));
  const QString path = dir.path() + "/drop.csv";
  startLog(path);
  const uint64_t before = good(watched.back());
  ASSERT_TRUE(waitFor([&] { return good(watched.back()) >= before + 2; }));

  module.reset();  // the line drops
  QElapsedTimer lost;
  lost.start();
  ASSERT_TRUE(waitFor([&] { return w->linkState() == LinkState::PortLost; }));
  QTest::qWait(3500);
  startModule(modules);
  ASSERT_TRUE(waitFor([&] { return w->linkState() == LinkState::Polling; }));
  const double lostSeconds = static_cast<double>(lost.elapsed()) / 1000.0;
  const uint64_t back = good(watched.back());
  ASSERT_TRUE(waitFor([&] { return good(watched.back()) >= back + 2; }));
  stopLog();

  const auto rows = Rows(path);
  ASSERT_GE(rows.size(), 2u);
  const int stationCol = ColumnOf(rows[0], "station"), statusCol = ColumnOf(rows[0], "status");
  ASSERT_GE(stationCol, 0);
  ASSERT_GE(statusCol, 0);
  // Per station: ok rows, then port error rows, then ok rows again.
  for (int st : watched) {
    SCOPED_TRACE("station " + std::to_string(st));
    std::vector<std::string> runs;  // the statuses in order, repeats folded
    int portErrors = 0;
    for (size_t r = 1; r < rows.size(); ++r) {
      if (std::stoi(rows[r][static_cast<size_t>(stationCol)]) != st) continue;
      const std::string& status = rows[r][static_cast<size_t>(statusCol)];
      const std::string kind = status.rfind("ok", 0) == 0 ? "ok" : status;
      if (kind == "port error") ++portErrors;
      if (runs.empty() || runs.back() != kind) runs.push_back(kind);
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"ok", "port error", "ok"}));
    // One a second (the period) while the line was gone, give or take the
    // reading that failed and the reopen that found it back.
    EXPECT_GE(portErrors, 3) << lostSeconds << " s lost";
    EXPECT_LE(portErrors, static_cast<int>(lostSeconds) + 2) << lostSeconds << " s lost";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, MonitorLineDrop,
                         ::testing::Values(DropCase{"OneStationPty", {}, false}, DropCase{"SeveralPty", {1, 5}, false},
                                           DropCase{"SeveralTcp", {1, 5}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace monitoroutputs
