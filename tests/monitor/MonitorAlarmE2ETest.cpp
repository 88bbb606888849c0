// The monitor's alarms against the virtual module over a real pty, offscreen:
// a ramping channel raises H, then HH; the tile and
// the 报警 page show them in their severity's colours, the tile blinks on
// the manual clock until "全部确认"; a bus's open sensor and silent station
// colour the overview. The alarms' time and the blink are the manual
// clock's: nothing here waits for a timer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSpinBox>
#include <QFrame>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "alarm/AlarmFile.h"
#include "monitor/AlarmDesk.h"
#include "monitor/AlarmDialog.h"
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

TEST_F(MonitorAlarmE2E, RampingValueRaisesHighThenHighHighColoursTheTileListsItAndIsAcknowledged) {
  alarms::AlarmRules rules;
  rules.stations[1].channels[0].h = alarms::Limit{76, Severity::Major};
  rules.stations[1].channels[0].hh = alarms::Limit{82, Severity::Critical};
  useRules(rules);
  sim::BackgroundModule::Config c;
  c.module.trueTenths = 700;                             // every channel at 70.0 °C
  c.module.ramps = {{.channel = 0, .perMinute = 120}};  // CH1 rising 2 °C a second
  startModule(c);
  openWindow();
  auto* tabs = find<QTabWidget>("tabs");
  ASSERT_EQ(tabs->tabText(3), QStringLiteral("报警"));
  EXPECT_EQ(text("alarmFile"), dir.path() + "/alarms.json");
  EXPECT_FALSE(find<QCheckBox>("alarmSound")->isChecked()) << "the sound is off by default";
  connectAt(9600, 1, /*1 s*/ 2);

  ASSERT_TRUE(waitCondition(1, QStringLiteral("高")));
  EXPECT_EQ(fill(1), monitor::alarmFill(AlarmTone::Major));
  EXPECT_EQ(condition(2), QString()) << "the other channels have no rules";
  EXPECT_EQ(fill(2), QColor(Qt::white));
  ASSERT_EQ(active()->rowCount(), 1);
  EXPECT_EQ(cell(active(), 0, 1), "1");
  EXPECT_EQ(cell(active(), 0, 2), "CH1");
  EXPECT_EQ(cell(active(), 0, 3), QStringLiteral("高"));
  const double atHigh = cell(active(), 0, 4).toDouble();
  EXPECT_GE(atHigh, 76.0);
  EXPECT_LT(atHigh, 82.0);
  EXPECT_EQ(cell(active(), 0, 5), "76.0");
  EXPECT_EQ(cell(active(), 0, 6), QStringLiteral("未确认"));
  EXPECT_EQ(active()->item(0, 3)->background().color(), monitor::alarmFill(AlarmTone::Major));
  ASSERT_EQ(events()->rowCount(), 1);
  EXPECT_EQ(cell(events(), 0, 1), QStringLiteral("报警"));
  EXPECT_EQ(cell(events(), 0, 4), QStringLiteral("高"));

  ASSERT_TRUE(waitCondition(1, QStringLiteral("高高")));
  EXPECT_EQ(fill(1), monitor::alarmFill(AlarmTone::Critical));
  ASSERT_EQ(active()->rowCount(), 2);
  EXPECT_EQ(cell(active(), 0, 3), QStringLiteral("高高"));
  EXPECT_GE(cell(active(), 0, 4).toDouble(), 82.0);
  EXPECT_EQ(cell(active(), 0, 5), "82.0");
  EXPECT_EQ(cell(active(), 1, 3), QStringLiteral("高"));
  ASSERT_EQ(events()->rowCount(), 2);
  EXPECT_EQ(cell(events(), 0, 4), QStringLiteral("高高")) << "newest on top";
  EXPECT_EQ(cell(events(), 1, 4), QStringLiteral("高"));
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

namespace {

TEST_F(MonitorAlarmE2E, DialogEditsAChannelAndSavesTheFileKeepingWhatItDoesNotShow) {
  // A file with a rate on CH1 and station 2's no-answer off: the dialog does
  // not show them, so they must come back as written.
  alarms::AlarmRules start;
  start.stations[1].channels[0].rate = alarms::RateRule{5, 60, Severity::Minor};
  start.stations[2].noAnswer.reset();
  start.stations[2].channels[0].h = alarms::Limit{50, Severity::Major};
  useRules(start);
  openWindow();
  click("alarmEdit");
  auto* dialog = w->findChild<monitor::AlarmDialog*>("alarmDialog");
  ASSERT_NE(dialog, nullptr);
  auto get = [&](const char* name) { return dialog->findChild<QWidget*>(name); };
  auto* channel = qobject_cast<QComboBox*>(get("alarmChannel"));
  ASSERT_NE(channel, nullptr);
  channel->setCurrentIndex(2);  // CH3
  qobject_cast<QCheckBox*>(get("alarmOn_hh"))->setChecked(true);
  qobject_cast<QDoubleSpinBox*>(get("alarmLimit_hh"))->setValue(120.5);
  qobject_cast<QComboBox*>(get("alarmSeverity_hh"))->setCurrentIndex(3);  // 严重
  qobject_cast<QCheckBox*>(get("alarmOn_l"))->setChecked(true);
  qobject_cast<QDoubleSpinBox*>(get("alarmLimit_l"))->setValue(-5);
  qobject_cast<QComboBox*>(get("alarmSeverity_l"))->setCurrentIndex(1);  // 次要
  qobject_cast<QDoubleSpinBox*>(get("alarmDeadband"))->setValue(1.5);
  qobject_cast<QDoubleSpinBox*>(get("alarmOnDelay"))->setValue(3);
  qobject_cast<QDoubleSpinBox*>(get("alarmOffDelay"))->setValue(10);
  // Another channel shows its own rules; back again, CH3 kept its edits.
  channel->setCurrentIndex(0);
  EXPECT_FALSE(qobject_cast<QCheckBox*>(get("alarmOn_hh"))->isChecked());
  channel->setCurrentIndex(2);
  EXPECT_TRUE(qobject_cast<QCheckBox*>(get("alarmOn_hh"))->isChecked());
  EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(get("alarmLimit_hh"))->value(), 120.5);
  // Station 2's CH1: its h switched off.
  qobject_cast<QSpinBox*>(get("alarmStation"))->setValue(2);
  channel->setCurrentIndex(0);
  EXPECT_TRUE(qobject_cast<QCheckBox*>(get("alarmOn_h"))->isChecked());
  qobject_cast<QCheckBox*>(get("alarmOn_h"))->setChecked(false);
  qobject_cast<QPushButton*>(get("alarmSave"))->click();
  EXPECT_EQ(qobject_cast<QLabel*>(get("alarmDialogStatus"))->text(), QStringLiteral("已保存"));

  alarms::AlarmRules want = start;
  alarms::ChannelRules& ch3 = want.stations[1].channels[2];
  ch3.hh = alarms::Limit{120.5, Severity::Critical};
  ch3.l = alarms::Limit{-5, Severity::Minor};
  ch3.deadband = 1.5;
  ch3.onDelayS = 3;
  ch3.offDelayS = 10;
  want.stations[2].channels[0].h.reset();
  auto read = alarms::readAlarmFile((dir.path() + "/alarms.json").toStdString());
  ASSERT_TRUE(read) << modbus::describe(read.error());
  EXPECT_TRUE(*read == want) << alarms::alarmFileText(*read);
  ASSERT_TRUE(w->alarms().rules().has_value());
  EXPECT_TRUE(*w->alarms().rules() == want) << "saved and in use";
}

TEST_F(MonitorAlarmE2E, ABadFileIsNamedWithItsFieldAndNoAlarmsAreWatched) {
  const QString path = dir.path() + "/alarms.json";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"format": "qv64k-alarms", "version": 1, "stations": [{"stations": "1", "channels": [{"channels": "1", "h": "hot"}]}]})");
  }
  store.save("qv64k", "Monitor", "AlarmPath", path);
  openWindow();
  EXPECT_TRUE(text("alarmFileError").contains("stations[1].channels[1].h = \"hot\"")) << text("alarmFileError").toStdString();
  EXPECT_FALSE(w->alarms().rules().has_value());
  // Another file chosen: used, and kept in the settings.
  alarms::AlarmRules good;
  good.stations[1].channels[0].h = alarms::Limit{80, Severity::Major};
  const QString other = dir.path() + "/other.json";
  ASSERT_TRUE(alarms::writeAlarmFile(other.toStdString(), good));
  nextPath = other;
  click("alarmChoose");
  EXPECT_EQ(text("alarmFileError"), QString());
  EXPECT_EQ(text("alarmFile"), other);
  EXPECT_EQ(store.get("qv64k", "Monitor", "AlarmPath", {}), other);
  ASSERT_TRUE(w->alarms().rules().has_value());
  EXPECT_TRUE(*w->alarms().rules() == good);
}

}  // namespace
