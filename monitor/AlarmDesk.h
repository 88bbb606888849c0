#pragma once
#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "alarm/AlarmEngine.h"
#include "alarm/EventLog.h"
#include "module/BusPoller.h"
#include "monitor/AlarmMark.h"
#include "monitor/MonitorServices.h"

namespace monitor {

// The window's alarms: the rules of the alarm file in one engine, fed with
// every reading while connected and moved on by a timer between readings.
// What the tiles, the overview and the 报警 page show comes from here; the
// engine decides every alarm. The blink is a timer of its own that runs only
// while an alarm waits for acknowledgement.
class AlarmDesk final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBlinkMs = 500;
  // Between readings: delays that run out, stations that go stale.
  static constexpr int kAdvanceMs = 1000;

  AlarmDesk(const MonitorServices& services, QObject* parent);
  ~AlarmDesk() override;

  // Reads and uses the file (empty: no alarms); alarms of what stays
  // watched keep their states. A file that cannot be read changes nothing;
  // the error says why.
  QString load(const QString& path);
  // Writes `rules` to `path` and uses them.
  QString save(const QString& path, const alarms::AlarmRules& rules);
  const QString& path() const { return path_; }
  const std::optional<alarms::AlarmRules>& rules() const { return rules_; }

  // Connected: the stations of `polled` (empty: every station of the file,
  // as when listening), `periodUs` the time a station's reading takes to
  // come again. The engine starts afresh.
  void start(int64_t periodUs, std::vector<int> polled = {});
  // Another polling period; the alarms keep their states.
  void setPeriod(int64_t periodUs);
  // Disconnected: nothing is fed or moved on; what was raised stays shown
  // and can be acknowledged.
  void stop();
  bool running() const { return running_; }
  // The station the dialog opens on.
  void setChosen(int station) { chosen_ = station; }
  int chosen() const { return chosen_; }

  void feed(const module::StationReading& r);
  // Runs what time alone does (the timer calls it).
  void advance();
  // The "当前报警" row (as rows() gave it), or all.
  void acknowledge(int row);
  void acknowledgeAll();

  // A tile: its channel's alarm, or the station's own when that is worse.
  AlarmMark tileMark(int station, int channel) const;
  // The overview: the station's own (channel 0) or one channel's (1..16).
  AlarmMark mark(int station, int channel) const;
  std::vector<AlarmRow> rows() const;
  bool anyUnacknowledged() const;
  // The blink's phase: the fill shows while lit.
  bool lit() const { return lit_; }

  void setSound(bool on) { sound_ = on; }
  // The event log beside the CSV log (empty path: closed); the error, empty when open.
  QString openEventLog(const QString& path);
  const alarms::EventLogFile* eventLog() const { return log_.get(); }

  static QString conditionText(alarms::Condition c);
  static QString eventText(alarms::EventKind k);
  static AlarmTone toneOf(alarms::Severity s);
  // The event log's path for a CSV log at `csvPath` ("a.csv": "a.events.jsonl").
  static QString eventLogPathFor(const QString& csvPath);

 signals:
  // Alarms raised, cleared or acknowledged, rules changed: show them again.
  void changed();
  // The blink's phase turned.
  void blinked();
  void eventAdded(const EventRow& row);
  // The event log could not be written (it is then closed).
  void eventLogFailed(const QString& error);

 private:
  void take(const std::vector<alarms::AlarmEvent>& events);
  void rearm();
  AlarmMark markOf(const std::optional<alarms::Alarm>& a) const;

  const MonitorServices& s_;
  std::unique_ptr<alarms::AlarmClock> ownClock_;
  alarms::AlarmClock& clock_;
  QString path_;
  std::optional<alarms::AlarmRules> rules_;
  std::vector<int> polled_;
  // The rules of the stations polled.
  alarms::AlarmRules watched() const;
  std::unique_ptr<alarms::AlarmEngine> engine_;
  int64_t periodUs_ = 1'000'000;
  bool running_ = false;
  int chosen_ = 1;
  bool sound_ = false;
  bool lit_ = true;
  uint64_t cycle_ = 0;
  std::unique_ptr<platform::WindowTimer> blink_, advance_;
  std::unique_ptr<alarms::EventLogFile> log_;
};

}  // namespace monitor
