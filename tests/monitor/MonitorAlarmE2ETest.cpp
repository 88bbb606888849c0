// The monitor's alarms against the virtual module over a real pty, offscreen:
// a channel's value driven over its limits raises H, then HH; the tile and
// the 报警 page show them in their severity's colours, the tile blinks on
// the manual clock until "全部确认"; a bus's open sensor and silent station
// colour the overview. The alarms' time and the blink are the manual
// clock's: nothing here waits for a timer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "alarm/AlarmFile.h"
#include "monitor/AlarmDesk.h"
#include "monitor/AlarmPage.h"
#include "monitor/BusOverview.h"
#include "tests/monitor/MonitorRig.h"
#include "tests/support/ManualClock.h"

namespace {

using alarms::Severity;
using monitor::AlarmTone;
using monitortest::waitFor;

class ManualAlarmClock final : public alarms::AlarmClock {
 public:
  explicit ManualAlarmClock(testsupport::ManualClock& c) : c_(c) {}
  int64_t nowUs() override { return static_cast<int64_t>(c_.elapsed()) * 1000; }
  int64_t utcMs() override { return 1'798'984'800'000 + static_cast<int64_t>(c_.elapsed()); }

 private:
  testsupport::ManualClock& c_;
};

class MonitorAlarmE2E : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override {
    SetUpRig();
    makeTimer = [this] { return std::unique_ptr<platform::WindowTimer>(clock.createTimer()); };
    alarmClock = &manualAlarms;
    beep = [this] { ++beeps; };
  }
  void TearDown() override { TearDownRig(); }
  // The alarm file the window finds in its settings.
  void useRules(const alarms::AlarmRules& r) {
    const std::string path = (dir.path() + "/alarms.json").toStdString();
    ASSERT_TRUE(alarms::writeAlarmFile(path, r));
    store.save("qv64k", "Monitor", "AlarmPath", QString::fromStdString(path));
  }
  QColor fill(int ch) const {
    return find<QFrame>(QStringLiteral("tile%1").arg(ch).toUtf8().constData())->palette().color(QPalette::Window);
  }
  QString condition(int ch) { return text(QStringLiteral("tileAlarm%1").arg(ch).toUtf8().constData()); }
  QTableWidget* active() const { return w->alarmPage()->activeTable(); }
  QTableWidget* events() const { return w->alarmPage()->eventTable(); }
  QString cell(QTableWidget* t, int row, int col) const {
    return t->item(row, col) ? t->item(row, col)->text() : QString();
  }
  // CH1's offset written to the module through the configuration tab.
  void writeOffset(const QString& value) {
    auto* table = find<QTableWidget>("configTable");
    table->item(0, 2)->setText(value);
    click("writeChanges");
    ASSERT_TRUE(waitFor([&] { return text("configStatus").startsWith(QStringLiteral("已写入")); }))
        << text("configStatus").toStdString();
  }
  // Half a second of the alarms' time, then a reading at that time (the
  // station stays fresh as the engine counts it).
  void tick() {
    clock.advance(monitor::AlarmDesk::kBlinkMs);
    const uint64_t n = w->board().goodCycles();
    ASSERT_TRUE(waitCycles(n + 1));
  }
  bool waitCondition(int ch, const QString& want) {
    return waitFor([&] {
      w->refreshNow();
      return condition(ch) == want;
    });
  }

  testsupport::ManualClock clock;
  ManualAlarmClock manualAlarms{clock};
  int beeps = 0;
};

TEST_F(MonitorAlarmE2E, RisingValueRaisesHighThenHighHighColoursTheTileListsItAndIsAcknowledged) {
  alarms::AlarmRules rules;
  rules.stations[1].channels[0].h = alarms::Limit{74, Severity::Major};
  rules.stations[1].channels[0].hh = alarms::Limit{80, Severity::Critical};
  useRules(rules);
  sim::BackgroundModule::Config c;
  c.module.trueTenths = 700;  // CH1 at 70.0 °C
  startModule(c);
  openWindow();
  auto* tabs = find<QTabWidget>("tabs");
  ASSERT_EQ(tabs->tabText(3), QStringLiteral("报警"));
  EXPECT_EQ(text("alarmFile"), dir.path() + "/alarms.json");
  EXPECT_FALSE(find<QCheckBox>("alarmSound")->isChecked()) << "the sound is off by default";
  connectAt(9600, 1, /*1 s*/ 2);
  ASSERT_TRUE(waitCycles(2));
  w->refreshNow();
  EXPECT_EQ(condition(1), QString());
  EXPECT_EQ(fill(1), QColor(Qt::white));
  EXPECT_EQ(active()->rowCount(), 0);

  click("readAll");
  ASSERT_TRUE(waitFor([&] { return text("configStatus") == QStringLiteral("已读取全部配置"); }));
  writeOffset("5.0");  // 75.0 °C: over h
  ASSERT_TRUE(waitCondition(1, QStringLiteral("高")));
  EXPECT_EQ(fill(1), monitor::alarmFill(AlarmTone::Major));
  EXPECT_EQ(condition(2), QString()) << "the other channels have no rules";
  EXPECT_EQ(fill(2), QColor(Qt::white));
  ASSERT_EQ(active()->rowCount(), 1);
  EXPECT_EQ(cell(active(), 0, 1), "1");
  EXPECT_EQ(cell(active(), 0, 2), "CH1");
  EXPECT_EQ(cell(active(), 0, 3), QStringLiteral("高"));
  EXPECT_EQ(cell(active(), 0, 4), "75.0");
  EXPECT_EQ(cell(active(), 0, 5), "74.0");
  EXPECT_EQ(cell(active(), 0, 6), QStringLiteral("未确认"));
  EXPECT_EQ(active()->item(0, 3)->background().color(), monitor::alarmFill(AlarmTone::Major));
  ASSERT_EQ(events()->rowCount(), 1);
  EXPECT_EQ(cell(events(), 0, 1), QStringLiteral("报警"));
  EXPECT_EQ(cell(events(), 0, 4), QStringLiteral("高"));

  writeOffset("12.0");  // 82.0 °C: over hh
  ASSERT_TRUE(waitCondition(1, QStringLiteral("高高")));
  EXPECT_EQ(fill(1), monitor::alarmFill(AlarmTone::Critical));
  ASSERT_EQ(active()->rowCount(), 2);
  EXPECT_EQ(cell(active(), 0, 3), QStringLiteral("高高"));
  EXPECT_EQ(cell(active(), 0, 4), "82.0");
  EXPECT_EQ(cell(active(), 0, 5), "80.0");
  EXPECT_EQ(cell(active(), 1, 3), QStringLiteral("高"));
  ASSERT_EQ(events()->rowCount(), 2);
  EXPECT_EQ(cell(events(), 0, 4), QStringLiteral("高高")) << "newest on top";
  // The tile tells a screen reader what the colour says.
  EXPECT_EQ(find<QFrame>("tile1")->accessibleName(), QStringLiteral("CH1：高高 报警，未确认"));

  // Unacknowledged: the fill blinks with the manual clock.
  tick();
  EXPECT_EQ(fill(1), QColor(Qt::white));
  tick();
  EXPECT_EQ(fill(1), monitor::alarmFill(AlarmTone::Critical));

  tabs->setCurrentIndex(3);
  click("alarmAckAll");
  ASSERT_EQ(active()->rowCount(), 2);
  EXPECT_EQ(cell(active(), 0, 6), QStringLiteral("已确认"));
  EXPECT_EQ(cell(active(), 1, 6), QStringLiteral("已确认"));
  EXPECT_EQ(cell(events(), 0, 1), QStringLiteral("确认"));
  EXPECT_EQ(cell(events(), 1, 1), QStringLiteral("确认"));
  for (int i = 0; i < 4; ++i) {
    tick();
    EXPECT_EQ(fill(1), monitor::alarmFill(AlarmTone::Critical)) << "acknowledged: steady";
  }
  EXPECT_EQ(find<QFrame>("tile1")->accessibleName(), QStringLiteral("CH1：高高 报警，已确认"));
  EXPECT_EQ(beeps, 0);
}

TEST_F(MonitorAlarmE2E, OverviewColoursASensorBreakAndASilentStation) {
  alarms::AlarmRules rules;
  rules.stations[5];  // its own conditions at their defaults
  rules.stations[9];
  useRules(rules);
  sim::BackgroundModule::Config c;
  c.bus = sim::BackgroundModule::stations({1, 5, 9});
  sim::VirtualModule::Options five = c.module;
  five.openSensors.set(2);  // CH3
  c.perStation[5] = five;
  sim::VirtualModule::Options nine = c.module;
  nine.outage = {.startMs = 0, .lengthMs = 3'600'000};
  c.perStation[9] = nine;
  startModule(c);
  responseTimeoutMs = 0;  // the silent station costs the window's own short wait
  openWindow();
  find<QLineEdit>("stations")->setText("1,5,9");
  connectAt(9600, 1, 0);
  auto* table = w->overview()->table();
  const int row5 = w->overview()->rowOf(5), row9 = w->overview()->rowOf(9), row1 = w->overview()->rowOf(1);
  const int ch3 = monitor::BusOverview::kFirstChannelColumn + 2;
  ASSERT_TRUE(waitFor([&] {
    w->refreshNow();
    return table->item(row5, ch3)->text().contains(QStringLiteral("断线")) &&
           table->item(row9, 2)->text().startsWith(QStringLiteral("无应答"));
  })) << table->item(row5, ch3)->text().toStdString() << " / " << table->item(row9, 2)->text().toStdString();
  const QColor major = monitor::alarmFill(AlarmTone::Major);
  // Lit at first; the blink turns both cells at once.
  EXPECT_EQ(table->item(row5, ch3)->background().color(), major);
  EXPECT_EQ(table->item(row9, 2)->background().color(), major);
  clock.advance(monitor::AlarmDesk::kBlinkMs);
  EXPECT_EQ(table->item(row5, ch3)->background().color(), QColor(Qt::white));
  EXPECT_EQ(table->item(row9, 2)->background().color(), QColor(Qt::white));
  // Station 1 is not in the file: nothing of it is marked.
  EXPECT_FALSE(table->item(row1, 2)->text().contains(QStringLiteral("报警")));
  EXPECT_EQ(table->item(row1, ch3)->background().color(), QColor(Qt::white));
  EXPECT_EQ(w->alarmPage()->activeTable()->rowCount(), 2);
}

}  // namespace
