#pragma once
#include <QMainWindow>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "monitor/AlarmDesk.h"
#include "monitor/BusOverview.h"
#include "monitor/ChartExport.h"
#include "monitor/ConfigEdit.h"
#include "monitor/Language.h"
#include "monitor/LiveBoard.h"
#include "monitor/MonitorServices.h"
#include "monitor/PollWorker.h"
#include "monitor/PortTable.h"
#include "monitor/TrendHistory.h"
#include "platform/SystemSerialLayer.h"
#include "platform/TransportLayer.h"

class QAction;
class QLabel;
class QTabWidget;
class QTimer;

namespace monitor {

class AlarmPage;
class ConfigPage;
class ConnectionBar;
class DiagnosePage;
class LivePage;
class PollListener;
class StatusLine;
class TrendView;

// qv64k-monitor's window: the connection bar, the pages ("实时", "配置",
// "总览") and the status line, each its own widget; this class holds the
// models, hands the worker's reports to them and to the pages, and decides
// when they are drawn again.
class MonitorWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MonitorWindow(MonitorServices services, QWidget* parent = nullptr);
  ~MonitorWindow() override;

  // The models, for tests and benchmarks.
  const LiveBoard& board() const { return board_; }
  const TrendHistory& history() const { return history_; }
  const RecentCycles& recentCycles() const { return recent_; }
  TrendHistory& history() { return history_; }
  const ConfigEdit& configEdit() const;
  TrendView* trend() const;
  LinkState linkState() const { return state_; }
  // Several stations polled: what is known of each but the chosen one
  // (whose models are board() and history()), and every station's status.
  const std::map<int, StationData>& stations() const { return bus_; }
  BusOverview* overview() const { return overview_; }
  // The alarms of the stations polled, and their page.
  AlarmDesk& alarms() const { return *alarms_; }
  AlarmPage* alarmPage() const { return alarmPage_; }
  DiagnosePage* diagnosePage() const { return diagnose_; }
  // The station the live view and the configuration tab work on.
  int chosenStation() const { return connected_ ? connected_->station : 0; }
  // The axis time of the newest tick.
  int64_t nowMs();
  // Redraws tiles, header, statistics and the chart at once.
  void refreshNow();
  // Redraws waiting (new data, a stale deadline or the connection clock).
  bool refreshPending() const;
  // Whether the session's counters and extremes were kept at the last "连接".
  bool sessionKept() const { return sessionKept_; }
  // The language of the texts, as "语言 / Language" chose it (and the settings keep it).
  Language language() const { return translations_.language(); }
  void chooseLanguage(Language l);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  // A change is shown this long after it came, with any others by then.
  static constexpr int kRefreshDelayMs = 100;
  // How late "已连接 HH:MM:SS" may turn to meet a reading's refresh, or a
  // reading's refresh wait to meet the clock's turn.
  static constexpr int64_t kClockGraceMs = 250;
  // The statistics line at most this often (the chart: every 500 ms).
  static constexpr int64_t kStatsEveryMs = 250;
  void buildUi();
  void buildLanguageMenu();
  void retranslate();
  void listen();

  void onConnect();
  void onDisconnect();
  void onAutoFind();
  void onScanStations();
  void onPeriodChanged();
  void onStationChosen(int station);
  void onClearCounters();
  void onExport();

  // From the worker (on the window's thread).
  void handleState(LinkState s, const std::optional<modbus::Error>& problem);
  void handleCycle(const CycleReport& r);
  void handleFigures(const LinkFigures& f, uint32_t countersEpoch);
  void handleChannelSetup(const std::array<uint16_t, module::kChannels>& t,
                          const std::array<bool, module::kChannels>& e);
  void handleStationSetup(int station, const module::Identity& id, const std::array<uint16_t, module::kChannels>& t,
                          const std::array<bool, module::kChannels>& e);
  void showUnits(const std::array<uint16_t, module::kChannels>& t, const std::array<bool, module::kChannels>& e);
  void handleScanDone(const ScanResult& r);
  void handleLineFollowed(const modbus::LineSettings& line, uint8_t station);
  void handleCalibrated(const commission::CalibrationRun& run, const std::string& recordError);

  // Asks for a redraw soon (at most every 100 ms; the chart every 500 ms).
  void scheduleRefresh(bool chart = false);
  // After a reading of `station` (0: the only one): its overview row only.
  void scheduleReading(int station, bool chart);
  void armRefresh(bool chart);
  void runRefresh();
  void armDeadlines();
  void refreshOverview();
  // The alarms' colours on the tiles and the overview's cells.
  void showAlarmMarks();
  void startAlarms();
  int64_t alarmPeriodUs() const;
  void refillComparison();
  void refreshComparison();
  void redrawTrend();
  void refreshHeader();
  void refreshStats();
  void setConnectedUi(bool connected);
  int64_t staleLimitMs(const modbus::LineSettings& line, int periodMs, size_t stations = 1) const;

  MonitorServices s_;
  Translations translations_;  // before the widgets: they are made in the language chosen
  PortTable ports_;
  // A [Ports] entry tcp://HOST:PORT or mbtcp://HOST:PORT is a network line.
  platform::TransportLayer layer_;
  LiveBoard board_;
  TrendHistory history_;
  RecentCycles recent_;
  TickUnwrapper unwrap_;
  int64_t epochAtZero_ = 0;
  LinkState state_ = LinkState::Closed;
  std::optional<LinkRequest> connected_;
  std::map<int, StationData> bus_;
  bool stationScan_ = false;

  // The window's parts, top to bottom.
  ConnectionBar* bar_;
  QLabel* header_;
  QTabWidget* tabs_;
  LivePage* live_;
  ConfigPage* config_;
  BusOverview* overview_;
  AlarmDesk* alarms_;
  AlarmPage* alarmPage_;
  DiagnosePage* diagnose_;
  StatusLine* status_;
  QAction* chinese_;
  QAction* english_;

  // Nothing runs while nothing changes: one-shot timers for the coalesced
  // redraw, the next stale deadline and the connection clock.
  QTimer* viewTimer_;
  QTimer* staleTimer_;
  QTimer* clockTimer_;
  bool chartDirty_ = false;
  std::optional<int64_t> chartDrawnMs_;  // none: never drawn
  std::optional<int64_t> statsShownMs_;
  // The overview's rows to show at the next refresh, or all of them.
  bool overviewAll_ = true;
  std::set<int> overviewDirty_;
  std::optional<int64_t> connectedSinceMs_;  // the port open and polled since
  // The last two readings' arrival (any station), to foresee the next one.
  int64_t lastReadingMs_ = INT64_MIN, readingGapMs_ = 0;
  bool sessionKept_ = false;
  uint32_t countersEpoch_ = 0;  // "清零" pressed so often: older reports' figures are stale
  std::optional<std::pair<int, uint8_t>> sessionTarget_;  // port and station

  std::unique_ptr<PollListener> listener_;
  std::unique_ptr<PollWorker> worker_;  // last: stopped before the rest goes
};

}  // namespace monitor
