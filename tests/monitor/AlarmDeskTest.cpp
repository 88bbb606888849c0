// The monitor's alarm desk on the manual clock: readings fed as the window
// feeds them, time moved by the test. What the tiles, the overview and the
// 报警 page are given, the blink, "确认", the sound and the event log.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "alarm/AlarmFile.h"
#include "modbus/LineClock.h"
#include "monitor/AlarmDesk.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Recorders.h"

namespace {

using alarms::Condition;
using alarms::Severity;
using monitor::AlarmDesk;
using monitor::AlarmMark;
using monitor::AlarmTone;

constexpr int64_t kUtc0 = 1'798'984'800'000;  // 2027-01-03 14:00:00 UTC

// The alarms' time is the manual clock's.
class ManualAlarmClock final : public alarms::AlarmClock {
 public:
  explicit ManualAlarmClock(testsupport::ManualClock& c) : c_(c) {}
  int64_t nowUs() override { return static_cast<int64_t>(c_.elapsed()) * 1000; }
  int64_t utcMs() override { return kUtc0 + static_cast<int64_t>(c_.elapsed()); }

 private:
  testsupport::ManualClock& c_;
};

class AlarmDeskTest : public ::testing::Test {
 protected:
  AlarmDeskTest() {
    services = std::make_unique<monitor::MonitorServices>(monitor::MonitorServices{
        .settings = store,
        .boxes = boxes,
        .ticks = clock,
        .lineClock = lineClock,
        .choosePath = [](monitor::FileUse, const QString&, const QString&, const QString&) { return QString(); },
        .makeTimer = [this] { return std::unique_ptr<platform::WindowTimer>(clock.createTimer()); },
        .alarmClock = &alarmClock,
        .beep = [this] { ++beeps; }});
    desk = std::make_unique<AlarmDesk>(*services, nullptr);
    QObject::connect(desk.get(), &AlarmDesk::eventAdded, [this](const monitor::EventRow& r) { events.push_back(r); });
  }
  // Station 1 CH1: h 80 (major), hh 90 (critical), deadband 1, the
  // on-delay given; CH2: l 10 (minor).
  static alarms::AlarmRules rules(double onDelayS = 0) {
    alarms::AlarmRules r;
    alarms::ChannelRules& ch = r.stations[1].channels[0];
    ch.h = alarms::Limit{80, Severity::Major};
    ch.hh = alarms::Limit{90, Severity::Critical};
    ch.deadband = 1;
    ch.onDelayS = onDelayS;
    r.stations[1].channels[1].l = alarms::Limit{10, Severity::Minor};
    return r;
  }
  void use(const alarms::AlarmRules& r) {
    const QString path = dir.path() + "/alarms.json";
    ASSERT_EQ(desk->save(path, r), QString());
    desk->start(1'000'000);
  }
  // One reading of station 1: CH1 at `ch1` °C, CH2 at 20 °C, the rest 25 °C.
  void read(double ch1, bool ok = true) {
    module::StationReading r;
    r.station = 1;
    r.atUs = static_cast<int64_t>(clock.elapsed()) * 1000;
    if (!ok) r.error.status = modbus::Status::NoAnswer;
    r.enabled.fill(true);
    for (auto& t : r.temps) t.tenths = 250;
    r.temps[0].tenths = static_cast<int16_t>(ch1 * 10);
    r.temps[1].tenths = 200;
    desk->feed(r);
  }

  // A reading every half second for `ms` (so that the station stays fresh).
  void readFor(int ms, double ch1) {
    for (int t = 0; t < ms; t += 500) {
      read(ch1);
      clock.advance(500);
    }
  }

  QTemporaryDir dir;
  testsupport::MemorySettingsStore store;
  testsupport::RecordingMessageBoxes boxes;
  testsupport::ManualClock clock;
  ManualAlarmClock alarmClock{clock};
  modbus::SteadyLineClock lineClock;
  int beeps = 0;
  std::unique_ptr<monitor::MonitorServices> services;
  std::unique_ptr<AlarmDesk> desk;
  std::vector<monitor::EventRow> events;
};

TEST_F(AlarmDeskTest, MarksFollowTheEngineThroughOnDelayHighHighAndNoAnswer) {
  use(rules(2));
  struct Step {
    int64_t afterMs;  // since the step before
    double ch1;
    bool ok;
    QString tile;  // what CH1's tile shows
    AlarmTone tone;
    bool active;
  };
  const Step steps[] = {
      {0, 50, true, "", AlarmTone::Info, false},
      {500, 81, true, "", AlarmTone::Info, false},                        // over h: the on-delay runs
      {1900, 81, true, "", AlarmTone::Info, false},                       // 1.9 s: not yet
      {200, 81, true, QStringLiteral("高"), AlarmTone::Major, true},       // 2.1 s: raised
      {500, 79.5, true, QStringLiteral("高"), AlarmTone::Major, true},     // inside the deadband: stays
      {500, 95, true, QStringLiteral("高"), AlarmTone::Major, true},       // over hh: its on-delay runs
      {2100, 95, true, QStringLiteral("高高"), AlarmTone::Critical, true}, // the worst shows
      {500, 0, false, QStringLiteral("高高"), AlarmTone::Critical, true},  // a lost station holds it
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    clock.advance(static_cast<uint64_t>(s.afterMs));
    read(s.ch1, s.ok);
    const AlarmMark m = desk->mark(1, 1);
    EXPECT_EQ(m.condition, s.tile);
    if (m.any()) {
      EXPECT_EQ(m.tone, s.tone);
      EXPECT_EQ(m.active, s.active);
      EXPECT_TRUE(m.unacknowledged);
    }
  }
  // CH2 at 20 °C is over its low limit of 10: nothing there.
  EXPECT_FALSE(desk->mark(1, 2).any());
  // The station's own "no answer" is the overview's state cell; a tile shows
  // it only where it is worse than the channel's own alarm.
  EXPECT_EQ(desk->mark(1, 0).condition, QStringLiteral("无应答"));
  EXPECT_EQ(desk->tileMark(1, 1).condition, QStringLiteral("高高"));
  EXPECT_EQ(desk->tileMark(1, 2).condition, QStringLiteral("无应答"));
  EXPECT_EQ(desk->tileMark(1, 2).tone, AlarmTone::Major);
  // Stations the rules do not name have nothing.
  EXPECT_FALSE(desk->tileMark(2, 1).any());
}

TEST_F(AlarmDeskTest, OnDelayRunsOutBetweenReadingsOnTheDesksOwnTimer) {
  use(rules(2));
  read(85);
  EXPECT_FALSE(desk->mark(1, 1).any());
  // No reading comes; the desk's timer moves the engine on.
  clock.advance(2000 + AlarmDesk::kAdvanceMs);
  EXPECT_EQ(desk->mark(1, 1).condition, QStringLiteral("高"));
  // Disconnected: time no longer raises or clears anything.
  desk->stop();
  clock.advance(10'000);
  EXPECT_EQ(desk->mark(1, 1).condition, QStringLiteral("高"));
  EXPECT_TRUE(desk->mark(1, 1).active);
}

TEST_F(AlarmDeskTest, BlinksOnlyWhileUnacknowledgedAndAcknowledgesByRow) {
  use(rules());
  int blinks = 0;
  QObject::connect(desk.get(), &AlarmDesk::blinked, [&] { ++blinks; });
  readFor(5000, 50);
  EXPECT_EQ(blinks, 0) << "nothing to blink: no timer runs";
  read(95);  // over h and hh
  const auto rows = desk->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].condition, QStringLiteral("高高"));
  EXPECT_EQ(rows[1].condition, QStringLiteral("高"));
  for (const auto& r : rows) {
    EXPECT_EQ(r.station, "1");
    EXPECT_EQ(r.channel, "CH1");
    EXPECT_EQ(r.value, "95.0");
    EXPECT_EQ(r.state, QStringLiteral("未确认"));
  }
  EXPECT_EQ(rows[0].limit, "90.0");
  // The phase turns every half second.
  const bool lit = desk->lit();
  const int before = blinks;
  clock.advance(AlarmDesk::kBlinkMs);
  EXPECT_EQ(desk->lit(), !lit);
  clock.advance(AlarmDesk::kBlinkMs);
  EXPECT_EQ(desk->lit(), lit);
  EXPECT_EQ(blinks, before + 2);

  desk->acknowledge(1);  // 高
  EXPECT_EQ(desk->rows()[1].state, QStringLiteral("已确认"));
  EXPECT_EQ(desk->rows()[0].state, QStringLiteral("未确认"));
  EXPECT_TRUE(desk->anyUnacknowledged());
  desk->acknowledgeAll();
  EXPECT_FALSE(desk->anyUnacknowledged());
  const int settled = blinks;
  readFor(5000, 95);
  EXPECT_EQ(blinks, settled) << "acknowledged alarms do not blink";
  EXPECT_TRUE(desk->lit()) << "the fill shows while nothing blinks";

  // Cleared before "确认": shown as cleared until acknowledged, and blinking.
  read(50);
  EXPECT_TRUE(desk->rows().empty());
  clock.advance(100);
  read(95);
  read(50);
  const AlarmMark hh = desk->mark(1, 1);
  EXPECT_EQ(hh.condition, QStringLiteral("高高"));
  EXPECT_FALSE(hh.active);
  EXPECT_TRUE(hh.unacknowledged);
  ASSERT_EQ(desk->rows().size(), 2u);
  EXPECT_EQ(desk->rows()[0].state, QStringLiteral("已恢复，未确认"));
  const int cleared = blinks;
  clock.advance(AlarmDesk::kBlinkMs);
  EXPECT_EQ(blinks, cleared + 1);
  desk->acknowledge(0);
  ASSERT_EQ(desk->rows().size(), 1u);
  EXPECT_EQ(desk->mark(1, 1).condition, QStringLiteral("高"));
  desk->acknowledgeAll();
  EXPECT_TRUE(desk->rows().empty());
  EXPECT_FALSE(desk->mark(1, 1).any());
}

TEST_F(AlarmDeskTest, SoundIsOffUnlessChosenAndRingsForRaisedAlarmsOnly) {
  use(rules());
  read(95);
  EXPECT_EQ(beeps, 0) << "off by default";
  desk->acknowledgeAll();
  read(50);
  desk->setSound(true);
  read(95);
  EXPECT_EQ(beeps, 1);
  desk->acknowledgeAll();
  read(50);  // cleared: no sound
  EXPECT_EQ(beeps, 1);
}

TEST_F(AlarmDeskTest, EventLogHoldsEveryEventAsTheEngineToldIt) {
  use(rules());
  const QString path = AlarmDesk::eventLogPathFor(dir.path() + "/run.csv");
  EXPECT_EQ(path, dir.path() + "/run.events.jsonl");
  ASSERT_EQ(desk->openEventLog(path), QString());
  read(85);
  clock.advance(250);
  desk->acknowledgeAll();
  read(50);
  ASSERT_EQ(desk->openEventLog({}), QString());  // closed with the CSV log
  read(85);                                        // not written
  std::ifstream in(path.toStdString());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            alarms::eventJson({.kind = alarms::EventKind::Raised, .utcMs = kUtc0, .station = 1, .channel = 1,
                               .condition = Condition::High, .severity = Severity::Major, .value = 85,
                               .limit = 80, .untilUtcMs = std::nullopt}));
  EXPECT_NE(lines[1].find("\"event\":\"acknowledged\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"event\":\"cleared\""), std::string::npos) << lines[2];
  // The page was told the same events, and the one after.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].what, QStringLiteral("报警"));
  EXPECT_EQ(events[0].condition, QStringLiteral("高"));
  EXPECT_EQ(events[0].value, "85.0");
  EXPECT_EQ(events[0].limit, "80.0");
  EXPECT_EQ(events[1].what, QStringLiteral("确认"));
  EXPECT_EQ(events[2].what, QStringLiteral("恢复"));
}

TEST_F(AlarmDeskTest, EditedRulesAndAnotherPeriodKeepTheAlarmsStates) {
  use(rules());
  read(85);
  desk->acknowledgeAll();
  const size_t told = events.size();
  alarms::AlarmRules more = rules();
  more.stations[1].channels[2].h = alarms::Limit{20, Severity::Minor};  // CH3 at 25 °C: over it
  ASSERT_EQ(desk->save(dir.path() + "/alarms.json", more), QString());
  desk->setPeriod(5'000'000);
  read(85);
  EXPECT_EQ(desk->rows().size(), 2u);
  EXPECT_EQ(desk->rows()[0].condition, QStringLiteral("高"));
  EXPECT_EQ(desk->rows()[0].state, QStringLiteral("已确认")) << "not raised again";
  EXPECT_EQ(desk->mark(1, 3).condition, QStringLiteral("高"));
  ASSERT_EQ(events.size(), told + 1) << "only CH3's new alarm";
  EXPECT_EQ(events.back().channel, "CH3");
  // A new connection starts afresh.
  desk->start(1'000'000);
  EXPECT_TRUE(desk->rows().empty());
}

TEST_F(AlarmDeskTest, AFileThatCannotBeReadChangesNothing) {
  use(rules());
  read(95);
  const QString bad = dir.path() + "/bad.json";
  {
    std::ofstream out(bad.toStdString());
    out << R"({"format": "qv64k-alarms", "version": 1, "stations": [{"stations": "1", "channels": [{"channels": "1", "deadband": -1}]}]})";
  }
  const QString error = desk->load(bad);
  EXPECT_TRUE(error.contains("deadband")) << error.toStdString();
  EXPECT_EQ(desk->path(), dir.path() + "/alarms.json");
  EXPECT_EQ(desk->mark(1, 1).condition, QStringLiteral("高高")) << "the alarms stay as they were";
  // No file: no alarms.
  EXPECT_EQ(desk->load({}), QString());
  EXPECT_FALSE(desk->mark(1, 1).any());
  EXPECT_TRUE(desk->rows().empty());
}

}  // namespace
