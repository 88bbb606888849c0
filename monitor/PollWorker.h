#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commission/Calibration.h"
#include "diagnose/Doctor.h"
#include "diagnose/Listener.h"
#include "modbus/LineClock.h"
#include "modbus/Result.h"
#include "modbus/RtuMaster.h"
#include "module/BusPoller.h"
#include "module/CsvLog.h"
#include "module/ModuleConfig.h"
#include "module/ModuleMap.h"
#include "module/PortSearch.h"
#include "monitor/ConfigEdit.h"
#include "monitor/LiveBoard.h"
#include "platform/SerialLayer.h"
#include "platform/TickSource.h"

// The line's work on a thread of its own: polling, the configuration's reads
// and writes, the log file and the port and station scan. The window sends
// commands (they queue and run in order) and hears back through a listener
// that is called on the worker's thread.
namespace monitor {

enum class LinkState {
  Closed,    // not connected
  Polling,   // the module answers
  NoAnswer,  // the port is open but the module is silent or answers badly
  PortLost,  // the port cannot be opened or failed (adapter pulled); retried every second
  Scanning,  // "自动查找" is running
};

struct LinkRequest {
  int port = 1;
  modbus::LineSettings line;
  uint8_t station = 1;
  int periodMs = 1000;  // 0: back to back ("尽快")
  // Not empty: these stations polled round-robin (module/BusPoller), and
  // `station` the one the live view, module temperature and configuration
  // work on.
  std::vector<int> stations;
  // The port only heard: another master drives the bus, and the
  // temperature reads it makes are reported as cycles. Nothing is written.
  bool listenOnly = false;
};

struct CycleReport {
  int station = 0;    // of the reading; 0: the request's station (one station polled)
  uint32_t tick = 0;  // tick count when the reply arrived (or the failure was known)
  std::chrono::system_clock::time_point wall;  // the same moment, for the log's time column
  bool ok = false;
  std::array<module::Temperature, module::kChannels> temps{};
  std::array<bool, module::kChannels> enabled{};  // the enables the log's row used (ok only)
  modbus::Error error;
  LinkFigures figures;         // the line's
  LinkFigures stationFigures;  // this station's share (several stations polled)
  uint32_t countersEpoch = 0;  // how many times the counters were cleared before
};

// Where a search is: a port at a speed, and a station when it asks them in turn (0: not).
struct ScanSpot {
  int port = 0;  // 0: between steps
  int baud = 0;
  int station = 0;
};

struct ScanResult {
  bool found = false;
  bool cancelled = false;
  int port = 0;
  int baud = 0;
  std::vector<int> stations;  // answering stations at that port and speed
};

// The speeds the scan tries on each port, in order (the auto-detection
// engine's list).
inline constexpr auto kScanSpeeds = module::kSearchSpeeds;
inline constexpr int kScanFirstPort = module::kSearchFirstPort, kScanLastPort = module::kSearchLastPort;
// Read of registers 0..4 at station 0: every module answers it.
inline std::vector<uint8_t> scanProbe() { return module::searchProbe(); }
// The wait for an answer to the probe at `baud`: the engine's 4.5 probe line
// times (at least 100 ms), and never less than request and answer need on
// the line plus the module's turnaround.
int probeWaitMs(int baud);

class WorkerListener {
 public:
  virtual ~WorkerListener() = default;
  // `problem`: why the link is in that state (no answer, the port lost).
  virtual void linkState(LinkState state, const std::optional<modbus::Error>& problem) = 0;
  virtual void cycle(const CycleReport& report) = 0;
  // The line's figures when no cycle report carries them: a lost port is
  // counted and told before its state, so no window shows the loss with the
  // count from before it.
  virtual void linkFigures(const LinkFigures& /*figures*/, uint32_t /*countersEpoch*/) {}
  virtual void identity(const module::Identity& id) = 0;
  virtual void moduleTemperature(std::optional<module::Temperature> t) = 0;
  virtual void channelSetup(const std::array<uint16_t, module::kChannels>& types,
                            const std::array<bool, module::kChannels>& enabled) = 0;
  virtual void configRead(const modbus::Result<module::ModuleConfig>& result) = 0;
  virtual void configWritten(const CellWriteOutcome& outcome) = 0;
  // The module's bus settings were written and followed.
  virtual void lineFollowed(const modbus::LineSettings& line, uint8_t station) = 0;
  virtual void scanProgress(int done, int total, const ScanSpot& at) = 0;
  virtual void scanDone(const ScanResult& result) = 0;
  // Logging started (path) or stopped (no error) or failed (error).
  virtual void logState(bool on, const std::string& path, const std::optional<modbus::Error>& error) = 0;
  // Identity and channel setup of one station of several, read once it answers.
  virtual void stationSetup(int /*station*/, const module::Identity& /*id*/,
                            const std::array<uint16_t, module::kChannels>& /*types*/,
                            const std::array<bool, module::kChannels>& /*enabled*/) {}
  // A calibration ("校准") is done; `recordError` empty when the record was
  // appended (or none was asked for).
  virtual void calibrated(const commission::CalibrationRun& /*run*/, const std::string& /*recordError*/) {}
  // The link doctor's run on the line is done.
  virtual void diagnosed(const diagnose::Diagnosis& /*d*/) {}
};

class PollWorker {
 public:
  // How often a lost port is tried again, and the module temperature read.
  static constexpr int kReopenMs = 1000;
  static constexpr int kModuleTempEveryMs = 5000;
  static constexpr int kSetupRetryMs = 2000;

  // `responseTimeoutMs`: of polls and configuration transfers (0: the
  // master's default, each reply's line time + 100 ms).
  PollWorker(platform::SerialLayer& layer, modbus::LineClock& clock, platform::TickSource& ticks,
             WorkerListener& listener, int responseTimeoutMs = 0);
  // Stops what runs (a scan is cancelled, a batch of writes stops before
  // its next request), closes the port, joins: within one transaction.
  ~PollWorker();
  PollWorker(const PollWorker&) = delete;
  PollWorker& operator=(const PollWorker&) = delete;

  void connectTo(const LinkRequest& request);
  // A batch of writes under way stops before its next request.
  void disconnect();
  void setPeriod(int periodMs);
  // Counters of the session back to 0 ("清零"). A session runs over
  // reconnects and over "断开"/"连接" to the same port and station.
  void resetCounters();
  // The configuration's steps (ConfigSteps.cpp).
  void readConfig();
  void writeCells(const module::ModuleConfig& want, const std::vector<Cell>& cells);
  // Offset calibration of the polled station; polling waits meanwhile.
  void calibrate(const commission::CalibrationOptions& options, const std::string& recordPath);
  // The link doctor for `seconds` on the polled stations; polling waits
  // meanwhile (DiagnoseSteps.cpp). Ends with diagnosed.
  void diagnose(int seconds);
  void startLog(const std::string& path);
  void stopLog();
  // The searches (PortScan.cpp).
  void startScan();
  // "扫描站点": the stations that answer at `line` on `port`; ends with scanDone.
  void startStationScan(int port, const modbus::LineSettings& line);
  // Several stations polled: the live view and configuration go to `station`.
  void chooseStation(uint8_t station);
  // Takes effect between two attempts of a scan under way.
  void cancelScan() { cancel_ = true; }

 private:
  using Clock = std::chrono::steady_clock;
  void post(std::function<void()> command);
  void run();
  void step();
  void poll();
  void appendLog(const std::string& row);
  void trySetup();
  void readModuleTemperature();
  void setState(LinkState s, const std::optional<modbus::Error>& problem = std::nullopt);
  bool reopen();
  void startBus();  // the poller of link_->stations on master_
  void closePort();
  // The open port failed (adapter pulled): closed, counted, told.
  void portLost(const modbus::Error& e);
  LinkFigures figures() const;
  void scan();
  bool scanStations(int port, const modbus::LineSettings& line, ScanResult& result, int done, int total);
  void pollBus();
  bool readSetup(uint8_t station, module::Identity& id, std::array<uint16_t, module::kChannels>& types,
                 std::array<bool, module::kChannels>& enabled, modbus::Error& error);
  modbus::MasterOptions pollOptions() const;
  // Listening only: the port opened and set, never written; what another
  // master's temperature reads brought becomes cycle reports.
  bool openHeard();
  void listenStep();
  void heardRead(const diagnose::HeardTransaction& t);

  platform::SerialLayer& layer_;
  modbus::LineClock& clock_;
  platform::TickSource& ticks_;
  WorkerListener& listener_;
  const int responseTimeoutMs_;

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> commands_;
  bool quit_ = false;
  std::atomic<bool> cancel_{false};
  // Set by disconnect() and the destructor at once (not queued): a batch of
  // writes under way stops before its next request.
  std::atomic<bool> stopBatch_{false};

  // The worker thread's own.
  std::optional<LinkRequest> link_;
  std::optional<LinkRequest> lastTarget_;  // after "断开": whom the session was with
  std::unique_ptr<modbus::RtuMaster> master_;
  // Listening: the port open without a master (0: none) and what hears it.
  int heardPort_ = 0;
  std::unique_ptr<diagnose::BusListener> heard_;
  LinkState state_ = LinkState::Closed;
  std::string stateDetail_;  // the problem told with the state, as words
  Clock::time_point nextDue_{};
  bool needSetup_ = false;
  Clock::time_point nextSetup_{};
  bool moduleTempAvailable_ = true;
  Clock::time_point nextModuleTemp_{};
  std::unique_ptr<module::CsvLogFile> log_;
  // The channels' types and enables as last read: the log's units and its
  // empty cells for disabled channels. The enables are read again every
  // minute, so a channel switched off elsewhere shows as off.
  static constexpr int kEnablesEveryMs = 60'000;
  std::optional<std::array<uint16_t, module::kChannels>> types_;
  std::optional<std::array<bool, module::kChannels>> enabled_;
  Clock::time_point nextEnables_{};
  // Several stations: the types of each as read (the log header's units).
  std::map<int, std::array<uint16_t, module::kChannels>> stationTypes_;
  struct KnownEnables {
    std::array<bool, module::kChannels> on{};
    int64_t atUs = 0;  // line clock
  };
  std::map<int, KnownEnables> newerEnables_;  // read or written by the configuration's steps
  void channelSetupRead(const std::array<uint16_t, module::kChannels>& types,
                        const std::array<bool, module::kChannels>& enabled);
  // While the port is lost the log keeps a "port error" row per station
  // for each reading missed: one a polling period, at most one a reopen.
  modbus::Error lostError_;
  Clock::time_point nextMissed_{};
  std::chrono::milliseconds missedEvery() const;
  void logMissedReadings(Clock::time_point now);
  // Several stations: the poller on master_, the stations left in this cycle.
  std::unique_ptr<module::BusPoller> bus_;
  std::deque<int> due_;
  Clock::time_point cycleStart_{};
  bool answeredThisCycle_ = false;
  std::vector<int> setupRead_;  // stations whose setup was reported
  // The session's counters of the masters before the open one, and the
  // times an open port was lost.
  modbus::LinkStats carried_;
  uint64_t disconnects_ = 0;
  uint32_t countersEpoch_ = 0;

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace monitor
