/*
 * Takes the user's choices from the bar and the pages, passes orders to the poll worker, and turns
 * the worker's reports into models that the pages draw. Reports come in through the PollListener
 * signals; the handlers store them and ask for a refresh, so one redraw can serve many reports.
 * The chosen station's readings live in board_ and history_, other stations' in bus_, which also
 * holds the status of the chosen one. connected_ is the request in force: handlers that need it
 * return early while it is empty. The constructor builds the widgets first, then the listener,
 * then the worker.
 */
#include "monitor/MonitorWindow.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QMenuBar>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "monitor/AlarmPage.h"
#include "monitor/ConfigPage.h"
#include "monitor/DiagnosePage.h"
#include "monitor/ConnectionBar.h"
#include "monitor/LivePage.h"
#include "monitor/PollListener.h"
#include "monitor/StatusLine.h"
#include "monitor/TrendView.h"
#include "ui/Art.h"
#include "ui/Fonts.h"

namespace monitor {

// The steps build on each other: buildUi() makes the pages that the restore calls,
// setConnectedUi() and listen() reach through member pointers, and refreshNow() needs the timers
// as well, because its armDeadlines() stops and starts two of them.
MonitorWindow::MonitorWindow(MonitorServices services, QWidget* parent)
    : QMainWindow(parent), s_(std::move(services)), layer_(std::make_unique<platform::SystemSerialLayer>(ports_, s_.devDir), ports_) {
  setObjectName("MonitorWindow");
  // Set before the widgets exist, so that buildLanguageMenu() ticks the right entry and
  // retranslate() writes its titles in the chosen language. A key that languageOfKey cannot
  // resolve falls back to Chinese.
  translations_.use(
      languageOfKey(s_.settings.get(s_.appName, kSettingsSection, "Language", QString())).value_or(Language::Chinese));
  setWindowIcon(ui::ProgramIcon());
  setFont(ui::UiFont(10));
  buildUi();
  buildLanguageMenu();
  retranslate();
  bar_->syncPortTable();
  bar_->refillPorts();
  bar_->restoreChoices();
  alarmPage_->restore();
  live_->restoreWindow(s_.settings.get(s_.appName, kSettingsSection, "Window", QStringLiteral("1")));
  setConnectedUi(false);
  // The listener is connected to its handlers before the worker gets a reference to it, so no
  // report can come ahead of its handler. The worker must be gone before the listener is, which
  // the destructor sees to.
  listener_ = std::make_unique<PollListener>();
  listen();
  worker_ = std::make_unique<PollWorker>(layer_, s_.lineClock, s_.ticks, *listener_, s_.responseTimeoutMs);
  // Single shot, and left alone by armRefresh() while it runs: reports that come in during the
  // wait share the refresh already due instead of pushing it back.
  viewTimer_ = new QTimer(this);
  viewTimer_->setSingleShot(true);
  connect(viewTimer_, &QTimer::timeout, this, &MonitorWindow::runRefresh);
  staleTimer_ = new QTimer(this);
  staleTimer_->setSingleShot(true);
  connect(staleTimer_, &QTimer::timeout, this, [this] { scheduleRefresh(); });
  clockTimer_ = new QTimer(this);
  clockTimer_->setSingleShot(true);
  connect(clockTimer_, &QTimer::timeout, this, [this] { armRefresh(false); });  // the overview stays
  refreshNow();
}

MonitorWindow::~MonitorWindow() {
  worker_.reset();  // joins the line's thread; its queued reports die with the listener
}

const ConfigEdit& MonitorWindow::configEdit() const { return config_->edit(); }

TrendView* MonitorWindow::trend() const { return live_->trend(); }

void MonitorWindow::buildUi() {
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(6, 6, 6, 6);
  // The parts keep references to this window's services (s_); the serial
  // backend under the network lines is the system's, made above.
  auto* serial = static_cast<platform::SystemSerialLayer*>(layer_.serial());
  bar_ = new ConnectionBar(s_, ports_, *serial, this);
  connect(bar_, &ConnectionBar::connectClicked, this, &MonitorWindow::onConnect);
  connect(bar_, &ConnectionBar::disconnectClicked, this, &MonitorWindow::onDisconnect);
  connect(bar_, &ConnectionBar::autoFindClicked, this, &MonitorWindow::onAutoFind);
  connect(bar_, &ConnectionBar::scanStationsClicked, this, &MonitorWindow::onScanStations);
  // worker_ does not exist yet while buildUi() runs. The lambdas here capture this and look the
  // worker up when the signal comes, so connecting them early is fine as long as nothing emits
  // them during construction.
  connect(bar_, &ConnectionBar::cancelSearchClicked, this, [this] { worker_->cancelScan(); });
  connect(bar_, &ConnectionBar::periodChanged, this, &MonitorWindow::onPeriodChanged);
  v->addWidget(bar_);
  header_ = new QLabel(central);
  header_->setObjectName("header");
  header_->setFont(ui::UiFont(11, true));
  v->addWidget(header_);

  // The pages in tab order, each wired to the models and the worker here.
  tabs_ = new QTabWidget(central);
  tabs_->setObjectName("tabs");
  live_ = new LivePage(s_, this);
  connect(live_, &LivePage::redrawAsked, this, &MonitorWindow::redrawTrend);
  // Redraws at once rather than through the timer, since the user is waiting for the choice. The
  // index is saved as text, and the constructor hands it back to restoreWindow() at the next
  // start.
  connect(live_, &LivePage::windowChosen, this, [this](int i) {
    redrawTrend();
    s_.settings.save(s_.appName, kSettingsSection, "Window", QString::number(i));
  });
  connect(live_, &LivePage::comparisonChanged, this, &MonitorWindow::refreshComparison);
  connect(live_, &LivePage::exportClicked, this, &MonitorWindow::onExport);
  tabs_->addTab(live_, QString());
  config_ = new ConfigPage(s_, connected_, board_, this);
  connect(config_, &ConfigPage::readAsked, this, [this] { worker_->readConfig(); });
  connect(config_, &ConfigPage::writeAsked, this,
          [this](const module::ModuleConfig& want, const std::vector<Cell>& cells) { worker_->writeCells(want, cells); });
  connect(config_, &ConfigPage::calibrationAsked, this,
          [this](const commission::CalibrationOptions& o, const std::string& record) { worker_->calibrate(o, record); });
  tabs_->addTab(config_, QString());
  overview_ = new BusOverview(tabs_);
  overview_->setObjectName("overview");
  connect(overview_, &BusOverview::stationChosen, this, &MonitorWindow::onStationChosen);
  tabs_->addTab(overview_, QString());
  alarms_ = new AlarmDesk(s_, this);
  connect(alarms_, &AlarmDesk::changed, this, &MonitorWindow::showAlarmMarks);
  connect(alarms_, &AlarmDesk::blinked, this, &MonitorWindow::showAlarmMarks);
  alarmPage_ = new AlarmPage(s_, *alarms_, tabs_);
  alarmPage_->setObjectName("alarmPage");
  tabs_->addTab(alarmPage_, QString());
  diagnose_ = new DiagnosePage(tabs_);
  connect(diagnose_, &DiagnosePage::runAsked, this, [this](int seconds) { worker_->diagnose(seconds); });
  tabs_->addTab(diagnose_, QString());
  // The stretch factor 1 gives the tabs the spare height; the bar, the header and the status line
  // have none and keep to their own.
  v->addWidget(tabs_, 1);

  // Always visible: the link's health and the log.
  status_ = new StatusLine(s_, central);
  connect(status_, &StatusLine::clearClicked, this, &MonitorWindow::onClearCounters);
  connect(status_, &StatusLine::logStartAsked, this, [this](const QString& path) { worker_->startLog(path.toStdString()); });
  connect(status_, &StatusLine::logStopAsked, this, [this] { worker_->stopLog(); });
  v->addWidget(status_);
  setCentralWidget(central);
  // Fits a 1366x768 laptop with its title bar and a panel.
  resize(1180, 700);
}

void MonitorWindow::buildLanguageMenu() {
  // Named in both languages, and each language in its own: found by someone
  // who reads only the other one.
  QMenu* menu = menuBar()->addMenu(QStringLiteral("语言 / Language"));
  menu->setObjectName("languageMenu");
  auto* group = new QActionGroup(this);
  chinese_ = menu->addAction(QStringLiteral("中文"));
  chinese_->setObjectName("languageChinese");
  english_ = menu->addAction(QStringLiteral("English"));
  english_->setObjectName("languageEnglish");
  // A QActionGroup is exclusive by default, so ticking one language clears the other.
  for (QAction* a : {chinese_, english_}) {
    a->setCheckable(true);
    group->addAction(a);
  }
  (language() == Language::English ? english_ : chinese_)->setChecked(true);
  // Connected to triggered, which setChecked() does not emit: setting the tick from code, as
  // chooseLanguage() does, cannot call chooseLanguage() again.
  connect(chinese_, &QAction::triggered, this, [this] { chooseLanguage(Language::Chinese); });
  connect(english_, &QAction::triggered, this, [this] { chooseLanguage(Language::English); });
}

// The choice is saved even when the language is already the one shown. The tick is then set from
// language(), so the menu shows the language in use.
void MonitorWindow::chooseLanguage(Language l) {
  s_.settings.save(s_.appName, kSettingsSection, "Language", languageKey(l));
  if (l != language()) translations_.use(l);  // every widget hears LanguageChange
  (language() == Language::English ? english_ : chinese_)->setChecked(true);
}

void MonitorWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  retranslate();
  // The header, the tiles, the statistics and the overview in the new
  // words, once the pages have heard it too: a parent hears it first.
  QMetaObject::invokeMethod(this, [this] { refreshNow(); }, Qt::QueuedConnection);
}

// The tabs are added with empty titles and get their words here, at start and after each language
// change. Looking the index up by page keeps the titles right if the tab order changes.
void MonitorWindow::retranslate() {
  setWindowTitle(monitorTitle());
  tabs_->setTabText(tabs_->indexOf(live_), tr("实时"));
  tabs_->setTabText(tabs_->indexOf(config_), tr("配置"));
  tabs_->setTabText(tabs_->indexOf(overview_), tr("总览"));
  tabs_->setTabText(tabs_->indexOf(alarmPage_), tr("报警"));
  tabs_->setTabText(tabs_->indexOf(diagnose_), tr("诊断"));
  // Qt names the tab bar's scroll buttons once, when it makes them.
  for (auto [button, name] : {std::pair{"ScrollLeftButton", "Scroll Left"}, std::pair{"ScrollRightButton", "Scroll Right"}})
    if (auto* b = tabs_->tabBar()->findChild<QWidget*>(button)) b->setAccessibleName(QCoreApplication::translate("QTabBar", name));
}

// The worker's reports, on this thread, to the models and the pages.
void MonitorWindow::listen() {
  PollListener* l = listener_.get();
  // Mostly the reports that touch the models or the connection go to handlers of this window;
  // those that concern a single page go straight to its slot. Reports that change board_ also
  // schedule a refresh, as storing alone draws nothing.
  connect(l, &PollListener::stateReported, this, &MonitorWindow::handleState);
  connect(l, &PollListener::cycleReported, this, &MonitorWindow::handleCycle);
  connect(l, &PollListener::figuresReported, this, &MonitorWindow::handleFigures);
  connect(l, &PollListener::identityReported, this, [this](const module::Identity& id) {
    board_.setIdentity(id);
    scheduleRefresh();
  });
  connect(l, &PollListener::moduleTemperatureReported, this, [this](std::optional<module::Temperature> t) {
    board_.setModuleTemperature(t);
    scheduleRefresh();
  });
  connect(l, &PollListener::channelSetupReported, this, &MonitorWindow::handleChannelSetup);
  connect(l, &PollListener::configReadReported, config_, &ConfigPage::showRead);
  connect(l, &PollListener::configWrittenReported, config_, &ConfigPage::showWritten);
  connect(l, &PollListener::lineFollowedReported, this, &MonitorWindow::handleLineFollowed);
  connect(l, &PollListener::scanProgressReported, bar_, &ConnectionBar::showSearchProgress);
  connect(l, &PollListener::scanDoneReported, this, &MonitorWindow::handleScanDone);
  connect(l, &PollListener::logStateReported, status_, &StatusLine::showLog);
  // The alarm events go beside the CSV log while it runs.
  connect(l, &PollListener::logStateReported, this, [this](bool on, const QString& path, const std::optional<modbus::Error>&) {
    // While the log is off the path is empty, so no event log is asked for. A failure to open it
    // only brings up a message; the CSV log is not stopped here.
    const QString error = alarms_->openEventLog(on ? AlarmDesk::eventLogPathFor(path) : QString());
    if (!error.isEmpty())
      s_.boxes.show(tr("无法记录报警事件:\n%1").arg(error), monitorTitle(), platform::MessageIcon::Warning);
  });
  connect(l, &PollListener::stationSetupReported, this, &MonitorWindow::handleStationSetup);
  connect(l, &PollListener::calibratedReported, this, &MonitorWindow::handleCalibrated);
  connect(l, &PollListener::diagnosedReported, diagnose_, &DiagnosePage::showDiagnosis);
}

// Reads state_ and connected_ besides its argument, so callers set both first. Called before
// state_ becomes Scanning, it would give the bar the wrong picture of a search.
void MonitorWindow::setConnectedUi(bool connected) {
  bar_->setConnectedUi(connected, state_ == LinkState::Scanning);
  // A listened line is never written to: no doctor on it.
  diagnose_->setConnected(connected && !(connected_ && connected_->listenOnly));
}

// While disconnected there is nothing to adjust: the next onConnect() takes the period from the
// bar's request. Otherwise the stale limits, the worker and the alarms must all change together,
// since the limits of the tiles and the alarms are derived from the period.
void MonitorWindow::onPeriodChanged() {
  if (!connected_) return;
  connected_->periodMs = bar_->periodMs();
  board_.setStaleAfterMs(staleLimitMs(connected_->line, connected_->periodMs, connected_->stations.size()));
  for (auto& [st, d] : bus_) d.board.setStaleAfterMs(staleLimitMs(connected_->line, connected_->periodMs, bus_.size()));
  worker_->setPeriod(connected_->periodMs);
  bar_->saveChoices();
  alarms_->setPeriod(alarmPeriodUs());  // "stale" counts in periods
}

// Needs connected_ to be set. The stale limit is three times the longer of the period and the
// estimated cycle, so the division is exact; the factor 1000 turns ms into µs. With a period of
// 5000 ms and a shorter cycle the limit is 15000 ms and the result 5,000,000 µs.
int64_t MonitorWindow::alarmPeriodUs() const {
  // A station's reading comes again after a third of the tiles' stale limit.
  return staleLimitMs(connected_->line, connected_->periodMs, std::max<size_t>(1, connected_->stations.size())) / 3 *
         1000;
}

// Needs connected_ to be set already. A request without a station list polls just its one station,
// so that station is passed as a list of one; when listening the list stays empty.
void MonitorWindow::startAlarms() {
  alarms_->setChosen(connected_->station);
  // Listening, the stations are those heard: every station of the file.
  std::vector<int> polled;
  if (!connected_->listenOnly) polled = connected_->stations.empty() ? std::vector<int>{connected_->station} : connected_->stations;
  alarms_->start(alarmPeriodUs(), polled);
}

void MonitorWindow::showAlarmMarks() {
  const bool lit = alarms_->lit();
  // After "断开" too: what was raised stays until the next connection.
  std::array<AlarmMark, module::kChannels> tiles;
  // Tiles are counted from 0 here, channels from 1 in the alarm desk, hence ch + 1. Channel 0
  // there is the mark of the station itself, used below for the overview's row.
  for (int ch = 0; ch < module::kChannels; ++ch)
    tiles[static_cast<size_t>(ch)] = alarms_->tileMark(alarms_->chosen(), ch + 1);
  live_->showAlarms(tiles, lit);
  for (const auto& [st, d] : bus_) {
    std::array<AlarmMark, module::kChannels> cells;
    for (int ch = 0; ch < module::kChannels; ++ch) cells[static_cast<size_t>(ch)] = alarms_->mark(st, ch + 1);
    overview_->showAlarms(st, alarms_->mark(st, 0), cells, lit);
  }
}

// Starts a connection from the bar's choices, or changes nothing but the port table when the bar
// gives no request. connected_ is set before startAlarms(), refillComparison() and
// setConnectedUi(), which read it, and the models are ready before the worker is told to connect.
void MonitorWindow::onConnect() {
  bar_->syncPortTable();
  const std::optional<LinkRequest> asked = bar_->request();
  if (!asked) return;
  const LinkRequest& r = *asked;
  bar_->saveChoices();
  // The same port and station carry the session on (counters, extremes,
  // trend); another module starts a new one. On a bus, so does another list.
  const std::pair<int, uint8_t> target{r.port, r.station};
  // Must be worked out before overview_->setStations() below, which replaces the very list
  // compared here.
  sessionKept_ = sessionTarget_ == target && overview_->stations() == r.stations;
  if (!sessionKept_) {
    board_.reset();
    history_.clear();
    recent_.clear();
    bus_.clear();
  }
  sessionTarget_ = target;
  board_.setStaleAfterMs(staleLimitMs(r.line, r.periodMs, r.stations.size()));
  // The index operator makes an entry for a new station and finds the existing one when the
  // session is kept, so its readings survive.
  for (int st : r.stations) bus_[st].board.setStaleAfterMs(staleLimitMs(r.line, r.periodMs, r.stations.size()));
  overview_->setStations(r.stations);
  overview_->setChosen(r.station);
  // Wall clock time at tick zero, by which tick times become times of day. If the clock reads
  // 1,000,000 ms when nowMs() is 4,000, this is 996,000, and a reading at 5,000 belongs to
  // 1,001,000.
  epochAtZero_ = QDateTime::currentMSecsSinceEpoch() - nowMs();
  connectedSinceMs_.reset();
  // INT64_MIN means no reading yet. The first reading then sets no gap, so armDeadlines() does not
  // predict the next one from a pause between two connections.
  lastReadingMs_ = INT64_MIN;
  readingGapMs_ = 0;
  connected_ = r;
  startAlarms();
  refillComparison();
  worker_->connectTo(r);
  setConnectedUi(true);
  bar_->say([bar = bar_, port = r.port] { return tr("正在连接 %1 …").arg(bar->portName(port)); });
  refreshNow();
}

// Emptying connected_ first makes handleCycle() drop reports still on their way. The boards and
// histories are kept: the last values stay on show and turn stale, and onConnect() can carry the
// session on.
void MonitorWindow::onDisconnect() {
  connected_.reset();
  for (auto& [st, d] : bus_) d.status.polled = false;  // the state no longer known: "--"
  connectedSinceMs_.reset();
  alarms_->stop();
  worker_->disconnect();
  setConnectedUi(false);
  scheduleRefresh();
}

void MonitorWindow::onExport() {
  if (const auto said = live_->exportChart(recent_, history_.lastMs())) status_->say(*said);
}

// Reports already queued still hold the old counts. They carry the epoch they were made in, so
// raising countersEpoch_ along with the worker's reset makes them recognisable: after going from 4
// to 5, figures marked 4 are ignored by handleFigures() and handleCycle().
void MonitorWindow::onClearCounters() {
  worker_->resetCounters();
  ++countersEpoch_;
  board_.resetSession();
  LinkFigures zero;
  board_.setFigures(zero);
  refreshNow();
}

// state_ becomes Scanning before setConnectedUi() reads it, and before the worker starts. From
// then on handleState() ignores Closed, and the search ends in handleScanDone().
void MonitorWindow::onAutoFind() {
  bar_->syncPortTable();
  connected_.reset();
  state_ = LinkState::Scanning;
  bar_->showSearching(true);
  setConnectedUi(false);
  worker_->startScan();
}

void MonitorWindow::onScanStations() {
  bar_->syncPortTable();
  const auto target = bar_->scanTarget();
  if (!target) return;
  connected_.reset();
  // Remembered until handleScanDone(), which tells the bar by it which kind of search the result
  // belongs to.
  stationScan_ = true;
  state_ = LinkState::Scanning;
  bar_->showSearching(true);
  setConnectedUi(false);
  worker_->startStationScan(target->first, target->second);
}

// Leaves Scanning before anything else can connect, so that handleState() heeds Closed again.
// Without a usable result the window stays disconnected; with one, onConnect() runs as if the user
// had clicked.
void MonitorWindow::handleScanDone(const ScanResult& r) {
  bar_->showSearching(false);
  state_ = LinkState::Closed;
  setConnectedUi(false);
  const std::optional<Words> found = bar_->takeSearchResult(r, stationScan_);
  stationScan_ = false;
  if (!found) return;
  // What was found is what the user wants to watch.
  onConnect();
  // onConnect() says a line of its own, so this one has to come after it.
  bar_->say([found = *found] { return tr("%1，正在连接…").arg(found()); });
}

void MonitorWindow::handleState(LinkState s, const std::optional<modbus::Error>& problem) {
  if (state_ == LinkState::Scanning && s == LinkState::Closed) return;  // the scan's end is told by handleScanDone
  // A link without answers still counts as open. Going from Polling to NoAnswer and back therefore
  // keeps the first start time and the connection clock runs on; any other state clears it, and
  // the next open state starts it from zero.
  const bool open = s == LinkState::Polling || s == LinkState::NoAnswer;
  if (!open) connectedSinceMs_.reset();
  else if (!connectedSinceMs_) connectedSinceMs_ = nowMs();
  state_ = s;
  scheduleRefresh();
  bar_->showState(s, problem);
}

void MonitorWindow::handleFigures(const LinkFigures& f, uint32_t epoch) {
  if (epoch != countersEpoch_) return;  // from before "清零"
  board_.setFigures(f);
  scheduleRefresh();
}

void MonitorWindow::handleChannelSetup(const std::array<uint16_t, module::kChannels>& t,
                                       const std::array<bool, module::kChannels>& e) {
  board_.setSetup(t, e);
  showUnits(t, e);
  scheduleRefresh();
}

void MonitorWindow::showUnits(const std::array<uint16_t, module::kChannels>& t,
                              const std::array<bool, module::kChannels>& e) {
  // Disabled channels keep an empty unit.
  std::array<std::string_view, module::kChannels> units{};
  for (size_t i = 0; i < units.size(); ++i)
    if (e[i]) units[i] = module::unitOf(t[i]);
  live_->trend()->setUnits(units);
}

// Sorts one reading, good or failed, into the alarms, the station's models and the export. Station
// 0 means that the report names no station; it counts as the chosen one.
void MonitorWindow::handleCycle(const CycleReport& r) {
  if (!connected_) return;  // a report from before "断开"
  // Two times are in use: t is the reading's own tick and dates it in the models; arrived is when
  // this thread got it. The gap is taken between arrivals, failed ones included, because
  // armDeadlines() uses it to guess the next refresh: arrivals at 10,000 and 11,000 ms make it
  // expect 12,000.
  const int64_t t = unwrap_(r.tick);
  const int64_t arrived = nowMs();
  if (lastReadingMs_ != INT64_MIN) readingGapMs_ = arrived - lastReadingMs_;
  lastReadingMs_ = arrived;
  if (r.countersEpoch == countersEpoch_) board_.setFigures(r.figures);
  // Several stations: each reading goes to its station's models. The chart
  // shows the chosen station and the compared one: another's reading leaves it as it is.
  const bool chosen = r.station == 0 || r.station == connected_->station;
  // This only marks what is dirty and starts a timer. The refresh runs after this handler has
  // returned, so it sees the models as updated below.
  scheduleReading(r.station, chosen || r.station == live_->comparedStation());
  if (connected_->listenOnly && r.station != 0 && !bus_.count(r.station)) {
    // Listening: a row for each station the other master reads, as it is first heard.
    std::vector<int>& list = connected_->stations;
    // Inserting at the upper bound keeps an ascending list ascending: 5 goes into 1, 3, 7 between
    // 3 and 7.
    list.insert(std::upper_bound(list.begin(), list.end(), r.station), r.station);
    bus_[r.station].board.setStaleAfterMs(staleLimitMs(connected_->line, connected_->periodMs, list.size()));
    overview_->setStations(list);
    overview_->setChosen(connected_->station);
    overviewAll_ = true;
    refillComparison();
  }
  // Without this return, bus_[r.station] further down would make an entry for a station that is
  // not on the list.
  if (r.station != 0 && !bus_.count(r.station)) return;  // of a list before this connection
  {
    // The engine decides: the reading as the poller would give it.
    module::StationReading reading;
    // The alarms need a real address, so a report with station 0 is given the chosen station's.
    reading.station = r.station != 0 ? r.station : connected_->station;
    reading.atUs = t * 1000;
    if (!r.ok) {
      reading.error = r.error;
      if (reading.error.status == modbus::Status::Ok) reading.error.status = modbus::Status::NoAnswer;  // never a good reading
    }
    reading.temps = r.temps;
    reading.enabled = r.enabled;
    alarms_->feed(reading);
  }
  LiveBoard& board = chosen ? board_ : bus_[r.station].board;
  TrendHistory& history = chosen ? history_ : bus_[r.station].history;
  if (r.station != 0) {
    // Unlike board and history, the status stays in bus_ for the chosen station too;
    // refreshOverview() reads it there for each row.
    StationStatus& s = bus_[r.station].status;
    s.polled = true;
    s.ok = r.ok;
    s.figures = r.stationFigures;
    if (r.ok) {
      s.failingSinceEpochMs.reset();
    } else {
      s.error = r.error;
      // Set only by the first failure of a run, so it tells since when the station has been
      // failing; a good reading clears it.
      if (!s.failingSinceEpochMs) s.failingSinceEpochMs = epochAtZero_ + t;
    }
  }
  // The export is of the chart shown: the chosen station's readings.
  if (chosen)
    recent_.add({.ms = t,
                 .wall = r.wall,
                 .station = connected_->station,
                 .ok = r.ok,
                 .temps = r.temps,
                 .enabled = r.enabled,
                 .error = r.error});
  // A failure is stored as a gap in the trend, so the time without values is on record, and no
  // temperatures are taken from the report.
  if (!r.ok) {
    board.addFailure(t);
    history.addGap(t);
    return;
  }
  board.addCycle(t, r.temps, r.enabled);
  std::array<float, module::kChannels> values{};
  for (int ch = 0; ch < module::kChannels; ++ch) {
    const module::Temperature& temp = r.temps[static_cast<size_t>(ch)];
    // Asked after addCycle(), so the tile's state takes this reading into account.
    const bool off = board.tile(ch, t).state == TileState::Disabled;
    // A fault or a disabled channel becomes NAN instead of a number that would look measured.
    // Otherwise tenths become degrees: 235 gives 23.5.
    values[static_cast<size_t>(ch)] = temp.fault() || off ? NAN : static_cast<float>(temp.tenths) / 10.0f;
  }
  history.addCycle(t, values);
}

// Setup for a station outside the current list is dropped, which also keeps the index below from
// creating an entry. Only the chosen station's setup changes the trend's units.
void MonitorWindow::handleStationSetup(int station, const module::Identity& id,
                                       const std::array<uint16_t, module::kChannels>& t,
                                       const std::array<bool, module::kChannels>& e) {
  if (!connected_ || !bus_.count(station)) return;
  const bool chosen = station == connected_->station;
  LiveBoard& board = chosen ? board_ : bus_[station].board;
  board.setIdentity(id);
  board.setSetup(t, e);
  if (chosen) showUnits(t, e);
  scheduleRefresh();
}

void MonitorWindow::onStationChosen(int station) {
  if (!connected_ || !bus_.count(station)) return;
  const int old = connected_->station;
  // Choosing the station already chosen skips the exchange and just brings up the live page.
  if (station != old) {
    // The chosen station's models live in board_ and history_.
    std::swap(board_, bus_[old].board);
    // The old station's models must go back first. Going from 1 to 2, the first pair of swaps
    // parks station 1's models in bus_[1], the second fetches station 2's from bus_[2]. In the
    // other order station 1's models would end up under station 2.
    std::swap(history_, bus_[old].history);
    std::swap(board_, bus_[station].board);
    std::swap(history_, bus_[station].history);
    // Changed only after the swaps, together with the alarms, the bar and the worker.
    // handleCycle() compares with this address to pick the models, so it has to match what board_
    // and history_ hold.
    connected_->station = static_cast<uint8_t>(station);
    alarms_->setChosen(station);
    bar_->setStation(station);
    worker_->chooseStation(static_cast<uint8_t>(station));
    recent_.clear();  // the export holds the chosen station's readings
    config_->forget(station);
    worker_->readConfig();
    refillComparison();
  }
  overview_->setChosen(station);
  // Index 0 is the live page, the first one buildUi() adds.
  tabs_->setCurrentIndex(0);
  refreshNow();
  showAlarmMarks();
}

// Takes over the line settings and address that the worker now uses. While disconnected, only the
// bar and the saved choices follow.
void MonitorWindow::handleLineFollowed(const modbus::LineSettings& line, uint8_t station) {
  bar_->followLine(line, station);
  if (connected_) {
    if (!bus_.empty() && station != connected_->station && bus_.count(connected_->station) && !bus_.count(station)) {
      // The chosen module moved to another address; the worker polls it there.
      auto node = bus_.extract(connected_->station);
      // Changing the key of the extracted node moves the station's entry to its new address with
      // its status intact. board_ and history_ need no exchange, as the chosen station is still
      // the same module.
      node.key() = station;
      bus_.insert(std::move(node));
      for (int& st : connected_->stations)
        if (st == connected_->station) st = station;
      overview_->setStations(connected_->stations);
      overview_->setChosen(station);
      bar_->setStationList(connected_->stations);
      refillComparison();
    }
    connected_->line = line;
    // Comes after the block above, which finds the entry and the place in the list by the old
    // address.
    connected_->station = station;
    alarms_->setChosen(station);
  }
  bar_->saveChoices();
}

// The page is shown the outcome of the run in either case; the module is read again only when the
// run ended without an error.
void MonitorWindow::handleCalibrated(const commission::CalibrationRun& run, const std::string& recordError) {
  config_->showCalibrated(run, recordError);
  // The offsets changed: the table shows the module's values again.
  if (!run.error) worker_->readConfig();
}

}  // namespace monitor
