#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "modbus/LineClock.h"
#include "monitor/BusOverview.h"
#include "monitor/ChartExport.h"
#include "monitor/ConfigEdit.h"
#include "monitor/LiveBoard.h"
#include "monitor/PollWorker.h"
#include "monitor/PortTable.h"
#include "monitor/TrendHistory.h"
#include "platform/Seams.h"
#include "platform/SystemSerialLayer.h"
#include "platform/TransportLayer.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QTimer;

namespace monitor {

class TrendView;
class ListenerBridge;
class ElidedLabel;

class CalibrateDialog;

enum class FileUse { Open, Write, Append };

// What the window stands on; tests pass their own.
struct MonitorServices {
  platform::SettingsStore& settings;
  platform::MessageBoxes& boxes;
  platform::TickSource& ticks;
  modbus::LineClock& lineClock;
  QString appName = QStringLiteral("qv64k");  // the tool's settings file
  std::string devDir = "/dev";
  // A file to open, to write (the user confirms replacing it) or to append
  // to (no such question); `suggested` is where the dialog starts. Empty
  // when the user cancels.
  std::function<QString(FileUse use, const QString& title, const QString& filter, const QString& suggested)>
      choosePath;
  // Response time-out of polls and configuration transfers; 0: each reply's
  // line time + 100 ms. Tests on a loaded machine give more.
  int responseTimeoutMs = 0;
};

// Settings section of the monitor in the tool's settings file.
inline const QString kSettingsSection = QStringLiteral("Monitor");
// Polling periods offered, ms (0: back to back).
inline constexpr int kPeriodsMs[] = {0, 500, 1000, 5000, 60000};
// Trend windows offered, ms (0: everything kept).
inline constexpr int64_t kWindowsMs[] = {60'000, 600'000, 3'600'000, 0};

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
  const ConfigEdit& configEdit() const { return edit_; }
  TrendView* trend() const { return trend_; }
  LinkState linkState() const { return state_; }
  // Several stations polled: what is known of each but the chosen one
  // (whose models are board() and history()), and every station's status.
  const std::map<int, StationData>& stations() const { return bus_; }
  BusOverview* overview() const { return overview_; }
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

 private:
  friend class ListenerBridge;
  void buildUi();
  QWidget* buildConnectionBar();
  QWidget* buildLiveTab();
  QWidget* buildConfigTab();
  void restoreChoices();
  void saveChoices();
  void refillPorts();
  void syncPortTable();

  void onConnect();
  void onDisconnect();
  void onAutoFind();
  void onLogButton();
  void onReadAll();
  void onWriteChanges();
  void onSaveFile();
  void onLoadFile();
  void onCalibrate();
  void onCellText(int row, int column);
  void onCellChoice(Cell c, const QString& text);
  void onScanStations();
  void onStationChosen(int station);
  void handleStationSetup(int station, const module::Identity& id, const std::array<uint16_t, module::kChannels>& t,
                          const std::array<bool, module::kChannels>& e);
  void refreshOverview();
  void refillComparison();
  void refreshComparison();

  // From the worker (on the window's thread).
  void handleState(LinkState s, const QString& detail);
  void handleCycle(const CycleReport& r);
  void handleScanProgress(int done, int total, const QString& what);
  void handleScanDone(const ScanResult& r);
  void handleConfigRead(const modbus::Result<module::ModuleConfig>& r);
  void handleConfigWritten(const CellWriteOutcome& out);
  void handleLineFollowed(const modbus::LineSettings& line, uint8_t station);
  void handleLog(bool on, const QString& path, const QString& error);
  void handleCalibrated(const commission::CalibrationRun& run, const std::string& recordError);

  // Asks for a redraw soon (at most every 100 ms; the chart every 500 ms).
  void scheduleRefresh(bool chart = false);
  void runRefresh();
  void armDeadlines();
  void onClearCounters();
  void onExport();
  QString portText(const platform::PortMapping& m, bool denied) const;
  void refreshTiles();
  void refreshHeader();
  void refreshStats();
  void refreshTable();
  void setConnectedUi(bool connected);
  int periodMs() const;
  int64_t staleLimitMs(const modbus::LineSettings& line, int periodMs, size_t stations = 1) const;

  MonitorServices s_;
  PortTable ports_;
  // A [Ports] entry tcp://HOST:PORT or mbtcp://HOST:PORT is a network line.
  platform::TransportLayer layer_;
  LiveBoard board_;
  TrendHistory history_;
  RecentCycles recent_;
  ConfigEdit edit_;
  TickUnwrapper unwrap_;
  int64_t epochAtZero_ = 0;
  LinkState state_ = LinkState::Closed;
  QString stateDetail_;
  bool updatingTable_ = false;
  std::optional<LinkRequest> connected_;
  QPointer<CalibrateDialog> calibrate_;  // "校准", while open (null once it closed)

  // Controls.
  QComboBox* port_;
  QComboBox* baud_;
  QComboBox* parity_;
  QComboBox* stopBits_;
  QSpinBox* station_;
  QLineEdit* stations_;
  QPushButton* scanStations_;
  QTabWidget* tabs_;
  BusOverview* overview_;
  std::map<int, StationData> bus_;
  bool stationScan_ = false;
  QComboBox* period_;
  QPushButton* connect_;
  QPushButton* disconnect_;
  QPushButton* autoFind_;
  QPushButton* cancelFind_;
  QProgressBar* progress_;
  QLabel* header_;
  ElidedLabel* stateLabel_;
  ElidedLabel* stats_;
  QPushButton* clearButton_;
  QPushButton* logButton_;
  ElidedLabel* logLabel_;
  struct TileWidgets {
    QWidget* frame;
    ElidedLabel* title;
    ElidedLabel* value;
    ElidedLabel* minMax;
  };
  std::array<TileWidgets, module::kChannels> tiles_{};
  std::array<std::optional<Tile>, module::kChannels> shownTiles_{};  // what the widgets show now
  TrendView* trend_;
  QComboBox* window_;
  QPushButton* pause_;
  QComboBox* compareStation_;
  QComboBox* compareChannel_;
  QPushButton* export_;
  std::array<QCheckBox*, module::kChannels> showChannel_{};
  QTableWidget* table_;
  QTableWidget* moduleTable_;
  ElidedLabel* configStatus_;
  QPushButton* writeButton_;
  // Nothing runs while nothing changes: one-shot timers for the coalesced
  // redraw, the next stale deadline and the connection clock.
  QTimer* viewTimer_;
  QTimer* staleTimer_;
  QTimer* clockTimer_;
  bool chartDirty_ = false;
  int64_t chartDrawnMs_ = INT64_MIN;
  std::optional<int64_t> connectedSinceMs_;  // the port open and polled since
  bool sessionKept_ = false;
  uint32_t countersEpoch_ = 0;  // "清零" pressed so often: older reports' figures are stale
  std::optional<std::pair<int, uint8_t>> sessionTarget_;  // port and station

  std::unique_ptr<ListenerBridge> bridge_;
  std::unique_ptr<PollWorker> worker_;  // last: stopped before the rest goes
};

}  // namespace monitor
