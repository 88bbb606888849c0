/*
 * Runs the alarm engine for the display: rules from a file and station readings go in; texts,
 * marks, rows and signals come out. Events from readings, the advance timer and acknowledgements
 * all pass through take, which logs them, announces them, beeps and sets the timers again. An
 * engine is made only when rules are loaded and a run has started, in either order, so the methods
 * that use it check for it first. Stopping a run keeps the engine, which leaves its alarms on show
 * and open to acknowledgement.
 */
#include "monitor/AlarmDesk.h"

#include "monitor/Language.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>

#include "alarm/AlarmFile.h"

namespace monitor {

namespace {

QString number(const std::optional<double>& v) { return v ? QString::number(*v, 'f', 1) : QStringLiteral("--"); }

QString localTime(int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Channel 0 stands for the station as a whole, which is also how tileMark asks for it.
QString channelText(int channel) { return channel == 0 ? QStringLiteral("--") : QStringLiteral("CH%1").arg(channel); }

std::unique_ptr<platform::WindowTimer> makeTimer(const MonitorServices& s, QObject* parent) {
  if (s.makeTimer) return s.makeTimer();
  return std::make_unique<platform::QtWindowTimer>(parent);
}

}  // namespace

// clock_ is a reference, bound to the services' clock, which must outlive the desk, or else to
// ownClock_, which must therefore be declared before it.
AlarmDesk::AlarmDesk(const MonitorServices& services, QObject* parent)
    : QObject(parent),
      s_(services),
      ownClock_(services.alarmClock ? nullptr : std::make_unique<alarms::SystemAlarmClock>()),
      clock_(services.alarmClock ? *services.alarmClock : *ownClock_) {
  // Owned here, not by the Qt parent: both go with the desk.
  blink_ = makeTimer(s_, nullptr);
  blink_->setInterval(kBlinkMs);
  connect(blink_.get(), &platform::WindowTimer::tick, this, [this] {
    lit_ = !lit_;
    emit blinked();
  });
  advance_ = makeTimer(s_, nullptr);
  advance_->setInterval(kAdvanceMs);
  connect(advance_.get(), &platform::WindowTimer::tick, this, &AlarmDesk::advance);
}

AlarmDesk::~AlarmDesk() = default;

QString AlarmDesk::conditionText(alarms::Condition c) {
  switch (c) {
    case alarms::Condition::HighHigh: return tr("高高");
    case alarms::Condition::High: return tr("高");
    case alarms::Condition::Low: return tr("低");
    case alarms::Condition::LowLow: return tr("低低");
    case alarms::Condition::Rate: return tr("变化率");
    case alarms::Condition::SensorBreak: return tr("断线");
    case alarms::Condition::Stale: return tr("过时");
    case alarms::Condition::NoAnswer: return tr("无应答");
  }
  return {};
}

QString AlarmDesk::eventText(alarms::EventKind k) {
  switch (k) {
    case alarms::EventKind::Raised: return tr("报警");
    case alarms::EventKind::Cleared: return tr("恢复");
    case alarms::EventKind::Acknowledged: return tr("确认");
    case alarms::EventKind::Shelved: return tr("搁置");
    case alarms::EventKind::Unshelved: return tr("取消搁置");
  }
  return {};
}

AlarmTone AlarmDesk::toneOf(alarms::Severity s) {
  switch (s) {
    case alarms::Severity::Info: return AlarmTone::Info;
    case alarms::Severity::Minor: return AlarmTone::Minor;
    case alarms::Severity::Major: return AlarmTone::Major;
    case alarms::Severity::Critical: return AlarmTone::Critical;
  }
  // A value outside the enum is shown as the gravest tone rather than a mild one.
  return AlarmTone::Critical;
}

// "/data/run.a.CSV" gives "/data/run.a.events.jsonl"; a name with another suffix is kept whole, so
// "run.txt" gives "run.txt.events.jsonl".
QString AlarmDesk::eventLogPathFor(const QString& csvPath) {
  const QFileInfo f(csvPath);
  const QString base = f.suffix().compare(QStringLiteral("csv"), Qt::CaseInsensitive) == 0
                           ? f.path() + QStringLiteral("/") + f.completeBaseName()
                           : csvPath;
  return base + QStringLiteral(".events.jsonl");
}

QString AlarmDesk::load(const QString& path) {
  if (path.isEmpty()) {
    path_.clear();
    rules_.reset();
    engine_.reset();
    rearm();
    emit changed();
    return {};
  }
  auto read = alarms::readAlarmFile(path.toStdString());
  // Returns before any member is touched, so a file that cannot be read leaves the earlier rules
  // and engine at work.
  if (!read) return q(modbus::describeChinese(read.error()));
  path_ = path;
  // Has to be set before watched() is called below, which dereferences it.
  rules_ = std::move(*read);
  // Edited rules keep the states of what stays watched.
  if (engine_) engine_->setRules(watched());
  else if (running_) engine_ = std::make_unique<alarms::AlarmEngine>(watched(), clock_, periodUs_);
  rearm();
  emit changed();
  return {};
}

QString AlarmDesk::save(const QString& path, const alarms::AlarmRules& rules) {
  if (auto w = alarms::writeAlarmFile(path.toStdString(), rules); !w) return q(modbus::describeChinese(w.error()));
  // Reads the file back, so the rules in use are those on disk and the engine is updated along the
  // one path in load.
  return load(path);
}

// Needs rules_ to be set. An empty polled_ means no restriction by station, not that no station is
// watched.
alarms::AlarmRules AlarmDesk::watched() const {
  return polled_.empty() ? *rules_ : alarms::forStations(*rules_, polled_);
}

void AlarmDesk::start(int64_t periodUs, std::vector<int> polled) {
  periodUs_ = periodUs;
  polled_ = std::move(polled);
  running_ = true;
  cycle_ = 0;
  // Alarm states of the previous run end here, also when there are no rules to build a new engine
  // from.
  engine_.reset();
  if (rules_) engine_ = std::make_unique<alarms::AlarmEngine>(watched(), clock_, periodUs_);
  rearm();
  emit changed();
}

void AlarmDesk::setPeriod(int64_t periodUs) {
  // Kept even without an engine, since load may make one later in the run.
  periodUs_ = periodUs;
  if (engine_) engine_->setPeriodUs(periodUs);
}

void AlarmDesk::stop() {
  running_ = false;
  // Switches the advance timer off; the blinking goes on while an alarm is unacknowledged.
  rearm();
}

void AlarmDesk::feed(const module::StationReading& r) {
  if (!engine_ || !running_) return;
  take(engine_->feed(r));
}

void AlarmDesk::advance() {
  if (!engine_ || !running_) return;
  take(engine_->advance());
}

void AlarmDesk::acknowledge(int row) {
  if (!engine_) return;
  // This list is the desk's own, so the reference taken from it stays valid while the engine
  // changes its alarms. The row is an index into the engine's current order, the one rows() shows.
  const std::vector<alarms::Alarm> all = engine_->alarms();
  if (row < 0 || row >= static_cast<int>(all.size())) return;
  const alarms::Alarm& a = all[static_cast<size_t>(row)];
  take(engine_->acknowledge(a.station, a.channel, a.condition));
}

void AlarmDesk::acknowledgeAll() {
  if (engine_) take(engine_->acknowledgeAll());
}

void AlarmDesk::take(const std::vector<alarms::AlarmEvent>& events) {
  if (events.empty()) return;
  // The events of one reading together: synced once, all or none.
  if (log_) {
    if (auto w = log_->append(events); !w) {
      // The first failed append closes the log, so it is reported once and not again for each
      // later batch; the events are still shown and sounded.
      log_.reset();
      emit eventLogFailed(describeShown(w.error()));
    }
  }
  // Gathered over the whole batch, so several alarms raised by one reading make one beep.
  bool raised = false;
  for (const alarms::AlarmEvent& e : events) {
    raised = raised || e.kind == alarms::EventKind::Raised;
    emit eventAdded(EventRow{.time = localTime(e.utcMs),
                             .what = eventText(e.kind),
                             .station = QString::number(e.station),
                             .channel = channelText(e.channel),
                             .condition = e.condition ? conditionText(*e.condition) : QString(),
                             .value = e.value ? number(e.value) : QString(),
                             .limit = e.limit ? number(e.limit) : QString()});
  }
  if (raised && sound_) {
    if (s_.beep) s_.beep();
    else QApplication::beep();
  }
  // Comes before the signal, so that listeners find lit_ and the timers already matching the new
  // alarms.
  rearm();
  emit changed();
}

// Sets both timers from the present state, so it must be called after every change to the engine,
// its alarms or running_. Without the reset of lit_, blinking that ended in its dark half would
// leave the fills hidden.
void AlarmDesk::rearm() {
  advance_->setEnabled(engine_ && running_);
  const bool blink = anyUnacknowledged();
  if (!blink) lit_ = true;  // nothing blinks: every fill shows
  blink_->setEnabled(blink);
}

AlarmMark AlarmDesk::markOf(const std::optional<alarms::Alarm>& a) const {
  if (!a) return {};
  return AlarmMark{.condition = conditionText(a->condition),
                   .tone = toneOf(a->severity),
                   .active = a->active(),
                   .unacknowledged = a->unacknowledged()};
}

AlarmMark AlarmDesk::mark(int station, int channel) const {
  return engine_ ? markOf(engine_->shown(station, channel)) : AlarmMark{};
}

AlarmMark AlarmDesk::tileMark(int station, int channel) const {
  if (!engine_) return {};
  const std::optional<alarms::Alarm> own = engine_->shown(station, channel);
  const std::optional<alarms::Alarm> st = engine_->shown(station, 0);
  // Active before cleared, then the more severe; the channel's own on a tie.
  auto rank = [](const std::optional<alarms::Alarm>& a) {
    // No alarm ranks 0. An active alarm of severity value 0 ranks 11 and a cleared one of value 3
    // ranks 4, so the active one wins; this holds while severity values stay below 10.
    return a ? (a->active() ? 10 : 0) + static_cast<int>(a->severity) + 1 : 0;
  };
  return markOf(rank(st) > rank(own) ? st : own);
}

// Rows keep the engine's order, which acknowledge relies on. A missing value or limit gives an
// empty cell, not the "--" that number() would write.
std::vector<AlarmRow> AlarmDesk::rows() const {
  std::vector<AlarmRow> out;
  if (!engine_) return out;
  for (const alarms::Alarm& a : engine_->alarms()) {
    const QString state = a.state == alarms::AlarmState::ActiveUnacked ? tr("未确认")
                          : a.state == alarms::AlarmState::ActiveAcked  ? tr("已确认")
                                                                        : tr("已恢复，未确认");
    out.push_back(AlarmRow{.time = localTime(a.raisedUtcMs),
                           .station = QString::number(a.station),
                           .channel = channelText(a.channel),
                           .condition = conditionText(a.condition),
                           .value = a.value ? number(a.value) : QString(),
                           .limit = a.limit ? number(a.limit) : QString(),
                           .state = state,
                           .mark = markOf(a)});
  }
  return out;
}

bool AlarmDesk::anyUnacknowledged() const {
  if (!engine_) return false;
  for (const alarms::Alarm& a : engine_->alarms())
    if (a.unacknowledged()) return true;
  return false;
}

// An empty path just ends logging. The old log is closed first, so a failed open leaves the desk
// with no log rather than the previous one.
QString AlarmDesk::openEventLog(const QString& path) {
  log_.reset();
  if (path.isEmpty()) return {};
  auto f = alarms::EventLogFile::open(path.toStdString());
  if (!f) return q(modbus::describeChinese(f.error()));
  log_ = std::move(*f);
  return {};
}

}  // namespace monitor
