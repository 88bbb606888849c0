#include "monitor/MonitorWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>

#include "monitor/CalibrateDialog.h"
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QAbstractItemView>
#include <QVBoxLayout>
#include <cmath>
#include <set>

#include "module/ConfigFile.h"
#include "monitor/ElidedLabel.h"
#include "module/LocalTime.h"
#include "module/StationList.h"
#include "monitor/TrendView.h"
#include "platform/PortResolver.h"
#include "ui/Art.h"
#include "ui/Fonts.h"

namespace monitor {

namespace {

const QString kTitle = QStringLiteral("QV64K/P/M 实时监视");
// The PC port's speeds (the tool's list without those no port runs).
const char* const kBauds[] = {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const char* const kParities[] = {"无校验", "奇校验", "偶校验"};  // stored by position
const char* const kPeriodTexts[] = {"尽快", "0.5 s", "1 s", "5 s", "60 s"};
const char* const kWindowTexts[] = {"1 分钟", "10 分钟", "1 小时", "全部"};
const char* const kChannelHeaders[] = {"传感器类型", "通道使能", "偏移值(°C)", "K值", "B值"};

QString q(const std::string& s) { return QString::fromStdString(s); }

QString stateText(LinkState s) {
  switch (s) {
    case LinkState::Closed: return QStringLiteral("未连接");
    case LinkState::Polling: return QStringLiteral("正在轮询");
    case LinkState::NoAnswer: return QStringLiteral("模块无应答");
    case LinkState::PortLost: return QStringLiteral("串口断开，每秒重试");
    case LinkState::Scanning: return QStringLiteral("正在自动查找");
  }
  return {};
}

QString ms(double us) { return QString::number(us / 1000.0, 'f', 1); }

bool isChoiceField(Field f) { return !choices(f).empty(); }

// The port list is looked at afresh each time it opens: an adapter plugged
// in after the start shows up.
class PortCombo final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> beforePopup;
  void showPopup() override {
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
  }
};

}  // namespace

// Hands the worker's reports to the window's thread.
class ListenerBridge final : public WorkerListener {
 public:
  explicit ListenerBridge(MonitorWindow* w) : w_(w) {}
  template <class F>
  void later(F f) {
    QMetaObject::invokeMethod(w_, std::move(f), Qt::QueuedConnection);
  }
  void linkState(LinkState s, const std::string& d) override {
    later([w = w_, s, d = q(d)] { w->handleState(s, d); });
  }
  void cycle(const CycleReport& r) override {
    later([w = w_, r] { w->handleCycle(r); });
  }
  void linkFigures(const LinkFigures& f, uint32_t epoch) override {
    later([w = w_, f, epoch] {
      if (epoch != w->countersEpoch_) return;  // from before "清零"
      w->board_.setFigures(f);
      w->scheduleRefresh();
    });
  }
  void identity(const module::Identity& id) override {
    later([w = w_, id] {
      w->board_.setIdentity(id);
      w->scheduleRefresh();
    });
  }
  void moduleTemperature(std::optional<module::Temperature> t) override {
    later([w = w_, t] {
      w->board_.setModuleTemperature(t);
      w->scheduleRefresh();
    });
  }
  void channelSetup(const std::array<uint16_t, module::kChannels>& t,
                    const std::array<bool, module::kChannels>& e) override {
    later([w = w_, t, e] {
      w->board_.setSetup(t, e);
      std::array<std::string_view, module::kChannels> units{};
      for (size_t i = 0; i < units.size(); ++i)
        if (e[i]) units[i] = module::unitOf(t[i]);
      w->trend_->setUnits(units);
      w->scheduleRefresh();
    });
  }
  void configRead(const modbus::Result<module::ModuleConfig>& r) override {
    later([w = w_, r] { w->handleConfigRead(r); });
  }
  void configWritten(const CellWriteOutcome& o) override {
    later([w = w_, o] { w->handleConfigWritten(o); });
  }
  void lineFollowed(const modbus::LineSettings& line, uint8_t station) override {
    later([w = w_, line, station] { w->handleLineFollowed(line, station); });
  }
  void scanProgress(int done, int total, const std::string& what) override {
    later([w = w_, done, total, what = q(what)] { w->handleScanProgress(done, total, what); });
  }
  void scanDone(const ScanResult& r) override {
    later([w = w_, r] { w->handleScanDone(r); });
  }
  void logState(bool on, const std::string& path, const std::string& error) override {
    later([w = w_, on, p = q(path), e = q(error)] { w->handleLog(on, p, e); });
  }
  void stationSetup(int station, const module::Identity& id, const std::array<uint16_t, module::kChannels>& t,
                    const std::array<bool, module::kChannels>& e) override {
    later([w = w_, station, id, t, e] { w->handleStationSetup(station, id, t, e); });
  }
  void calibrated(const commission::CalibrationRun& run, const std::string& recordError) override {
    later([w = w_, run, recordError] { w->handleCalibrated(run, recordError); });
  }

 private:
  MonitorWindow* w_;
};

MonitorWindow::MonitorWindow(MonitorServices services, QWidget* parent)
    : QMainWindow(parent), s_(std::move(services)), layer_(std::make_unique<platform::SystemSerialLayer>(ports_, s_.devDir), ports_) {
  setObjectName("MonitorWindow");
  setWindowTitle(kTitle);
  setWindowIcon(ui::ProgramIcon());
  setFont(ui::UiFont(10));
  buildUi();
  syncPortTable();
  refillPorts();
  restoreChoices();
  setConnectedUi(false);
  bridge_ = std::make_unique<ListenerBridge>(this);
  worker_ = std::make_unique<PollWorker>(layer_, s_.lineClock, s_.ticks, *bridge_, s_.responseTimeoutMs);
  viewTimer_ = new QTimer(this);
  viewTimer_->setSingleShot(true);
  connect(viewTimer_, &QTimer::timeout, this, &MonitorWindow::runRefresh);
  staleTimer_ = new QTimer(this);
  staleTimer_->setSingleShot(true);
  connect(staleTimer_, &QTimer::timeout, this, [this] { scheduleRefresh(); });
  clockTimer_ = new QTimer(this);
  clockTimer_->setSingleShot(true);
  connect(clockTimer_, &QTimer::timeout, this, [this] { scheduleRefresh(); });
  refreshNow();
}

bool MonitorWindow::refreshPending() const {
  return viewTimer_->isActive() || staleTimer_->isActive() || clockTimer_->isActive();
}

void MonitorWindow::scheduleRefresh(bool chart) {
  chartDirty_ = chartDirty_ || chart;
  if (!viewTimer_->isActive()) viewTimer_->start(100);
}

void MonitorWindow::runRefresh() {
  refreshTiles();
  refreshHeader();
  refreshStats();
  refreshOverview();
  const int64_t now = nowMs();
  if (chartDirty_) {
    if (now - chartDrawnMs_ >= 500) {
      trend_->refresh(history_, epochAtZero_);
      refreshComparison();
      chartDrawnMs_ = now;
      chartDirty_ = false;
    } else {
      viewTimer_->start(static_cast<int>(500 - (now - chartDrawnMs_)));
    }
  }
  armDeadlines();
}

void MonitorWindow::armDeadlines() {
  // The next moment a tile turns stale without new data (after "断开" too:
  // an old value must not go on looking fresh).
  const int64_t now = nowMs();
  staleTimer_->stop();
  std::optional<int64_t> at = board_.nextStaleMs(now);
  for (const auto& [st, d] : bus_)  // the overview's cells turn stale too
    if (const auto other = d.board.nextStaleMs(now); other && (!at || *other < *at)) at = other;
  if (at) staleTimer_->start(static_cast<int>(std::clamp<int64_t>(*at - now, 1, 3'600'000)));
  // "已连接 HH:MM:SS" moves on by the second, only while connected.
  clockTimer_->stop();
  if (connected_ && connectedSinceMs_) clockTimer_->start(static_cast<int>(1000 - (now - *connectedSinceMs_) % 1000));
}

MonitorWindow::~MonitorWindow() {
  worker_.reset();  // joins the line's thread; its queued reports die with this object
}

int64_t MonitorWindow::nowMs() { return unwrap_(s_.ticks.now()); }

void MonitorWindow::refreshNow() {
  refreshOverview();
  refreshTiles();
  refreshHeader();
  refreshStats();
  trend_->refresh(history_, epochAtZero_);
  refreshComparison();
  chartDrawnMs_ = nowMs();
  chartDirty_ = false;
  armDeadlines();
}

void MonitorWindow::buildUi() {
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(6, 6, 6, 6);
  v->addWidget(buildConnectionBar());
  header_ = new QLabel(central);
  header_->setObjectName("header");
  header_->setFont(ui::UiFont(11, true));
  v->addWidget(header_);
  auto* tabs = new QTabWidget(central);
  tabs->setObjectName("tabs");
  tabs_ = tabs;
  tabs->addTab(buildLiveTab(), QStringLiteral("实时"));
  tabs->addTab(buildConfigTab(), QStringLiteral("配置"));
  overview_ = new BusOverview(tabs);
  overview_->setObjectName("overview");
  connect(overview_, &BusOverview::stationChosen, this, &MonitorWindow::onStationChosen);
  tabs->addTab(overview_, QStringLiteral("总览"));
  v->addWidget(tabs, 1);
  // Always visible: the link's health and the log.
  stats_ = new ElidedLabel(central);
  stats_->setObjectName("stats");
  v->addWidget(stats_);
  auto* bottom = new QHBoxLayout;
  clearButton_ = new QPushButton(QStringLiteral("清零"), central);
  clearButton_->setObjectName("clearCounters");
  clearButton_->setToolTip(QStringLiteral("计数、断线次数和各通道的最低/最高值重新开始"));
  connect(clearButton_, &QPushButton::clicked, this, &MonitorWindow::onClearCounters);
  bottom->addWidget(clearButton_);
  logLabel_ = new ElidedLabel(central, Qt::ElideMiddle);
  logLabel_->setObjectName("logLabel");
  bottom->addWidget(logLabel_, 1);
  logButton_ = new QPushButton(QStringLiteral("开始记录"), central);
  logButton_->setObjectName("logButton");
  connect(logButton_, &QPushButton::clicked, this, &MonitorWindow::onLogButton);
  bottom->addWidget(logButton_);
  v->addLayout(bottom);
  setCentralWidget(central);
  resize(1180, 760);
}

QWidget* MonitorWindow::buildConnectionBar() {
  auto* box = new QGroupBox(QStringLiteral("连接"), this);
  auto* h = new QHBoxLayout(box);
  auto add = [&](const QString& label, QWidget* w) {
    if (!label.isEmpty()) h->addWidget(new QLabel(label, box));
    h->addWidget(w);
  };
  auto* ports = new PortCombo(box);
  ports->beforePopup = [this] {
    syncPortTable();
    refillPorts();
  };
  port_ = ports;
  port_->setObjectName("port");
  port_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  port_->setMinimumContentsLength(22);
  add(QStringLiteral("串口"), port_);
  baud_ = new QComboBox(box);
  baud_->setObjectName("baud");
  for (const char* b : kBauds) baud_->addItem(b);
  add(QStringLiteral("波特率"), baud_);
  parity_ = new QComboBox(box);
  parity_->setObjectName("parity");
  for (const char* p : kParities) parity_->addItem(QString::fromUtf8(p));
  add(QStringLiteral("校验"), parity_);
  stopBits_ = new QComboBox(box);
  stopBits_->setObjectName("stopBits");
  stopBits_->addItems({"1", "2"});
  add(QStringLiteral("停止位"), stopBits_);
  station_ = new QSpinBox(box);
  station_->setObjectName("station");
  // Station 0 would reach every module: a write from here (a new address
  // above all) would renumber the whole bus.
  station_->setRange(module::kStationMin, module::kStationMax);
  station_->setValue(1);
  station_->setToolTip(QStringLiteral("需要监视的设备的站地址"));
  add(QStringLiteral("站地址"), station_);
  stations_ = new QLineEdit(box);
  stations_->setObjectName("stations");
  stations_->setPlaceholderText(QStringLiteral("如 1,5,9 或 1-16"));
  stations_->setToolTip(QStringLiteral("轮询多个站: 站地址列表; 留空则只轮询上面的站地址"));
  stations_->setMaximumWidth(120);
  add(QStringLiteral("站点"), stations_);
  scanStations_ = new QPushButton(QStringLiteral("扫描站点"), box);
  scanStations_->setObjectName("scanStations");
  scanStations_->setToolTip(QStringLiteral("在所选串口和速率下查找应答的站地址 1~247"));
  connect(scanStations_, &QPushButton::clicked, this, &MonitorWindow::onScanStations);
  h->addWidget(scanStations_);
  period_ = new QComboBox(box);
  period_->setObjectName("period");
  for (const char* p : kPeriodTexts) period_->addItem(QString::fromUtf8(p));
  add(QStringLiteral("周期"), period_);
  connect(period_, &QComboBox::currentIndexChanged, this, [this] {
    if (!connected_) return;
    connected_->periodMs = periodMs();
    board_.setStaleAfterMs(staleLimitMs(connected_->line, connected_->periodMs, connected_->stations.size()));
    for (auto& [st, d] : bus_) d.board.setStaleAfterMs(staleLimitMs(connected_->line, connected_->periodMs, bus_.size()));
    worker_->setPeriod(connected_->periodMs);
    saveChoices();
  });
  connect_ = new QPushButton(QStringLiteral("连接"), box);
  connect_->setObjectName("connect");
  connect(connect_, &QPushButton::clicked, this, &MonitorWindow::onConnect);
  h->addWidget(connect_);
  disconnect_ = new QPushButton(QStringLiteral("断开"), box);
  disconnect_->setObjectName("disconnect");
  connect(disconnect_, &QPushButton::clicked, this, &MonitorWindow::onDisconnect);
  h->addWidget(disconnect_);
  autoFind_ = new QPushButton(QStringLiteral("自动查找"), box);
  autoFind_->setObjectName("autoFind");
  autoFind_->setToolTip(QStringLiteral("在 COM1~COM16 上查找模块的速率，再查找该速率下的站地址"));
  connect(autoFind_, &QPushButton::clicked, this, &MonitorWindow::onAutoFind);
  h->addWidget(autoFind_);
  progress_ = new QProgressBar(box);
  progress_->setObjectName("findProgress");
  progress_->setMaximumWidth(140);
  progress_->setVisible(false);
  h->addWidget(progress_);
  cancelFind_ = new QPushButton(QStringLiteral("取消"), box);
  cancelFind_->setObjectName("cancelFind");
  cancelFind_->setVisible(false);
  connect(cancelFind_, &QPushButton::clicked, this, [this] { worker_->cancelScan(); });
  h->addWidget(cancelFind_);
  stateLabel_ = new ElidedLabel(box);
  stateLabel_->setFullText(stateText(LinkState::Closed));
  stateLabel_->setObjectName("linkState");
  h->addWidget(stateLabel_, 1);
  return box;
}

QWidget* MonitorWindow::buildLiveTab() {
  auto* page = new QWidget(this);
  auto* h = new QHBoxLayout(page);
  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  for (int ch = 0; ch < module::kChannels; ++ch) {
    auto* f = new QFrame(page);
    f->setObjectName(QStringLiteral("tile%1").arg(ch + 1));
    f->setFrameShape(QFrame::StyledPanel);
    f->setAutoFillBackground(true);
    f->setMinimumWidth(128);
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(6, 3, 6, 3);
    l->setSpacing(1);
    TileWidgets t{f, new ElidedLabel(f), new ElidedLabel(f), new ElidedLabel(f)};
    t.title->setObjectName(QStringLiteral("tileTitle%1").arg(ch + 1));
    t.value->setObjectName(QStringLiteral("tileValue%1").arg(ch + 1));
    t.minMax->setObjectName(QStringLiteral("tileMinMax%1").arg(ch + 1));
    t.title->setFont(ui::UiFont(9));
    t.value->setFont(ui::UiFont(16, true));
    t.value->setAlignment(Qt::AlignCenter);
    t.minMax->setFont(ui::UiFont(8));
    l->addWidget(t.title);
    l->addWidget(t.value);
    l->addWidget(t.minMax);
    tiles_[static_cast<size_t>(ch)] = t;
    grid->addWidget(f, ch / 4, ch % 4);
  }
  h->addLayout(grid);
  auto* right = new QVBoxLayout;
  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel(QStringLiteral("时间窗口"), page));
  window_ = new QComboBox(page);
  window_->setObjectName("trendWindow");
  for (const char* w : kWindowTexts) window_->addItem(QString::fromUtf8(w));
  window_->setCurrentIndex(1);
  connect(window_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0) return;
    trend_->setWindowMs(kWindowsMs[i]);
    trend_->refresh(history_, epochAtZero_);
    s_.settings.save(s_.appName, kSettingsSection, "Window", QString::number(i));
  });
  controls->addWidget(window_);
  pause_ = new QPushButton(QStringLiteral("暂停"), page);
  pause_->setObjectName("pause");
  pause_->setCheckable(true);
  connect(pause_, &QPushButton::toggled, this, [this](bool on) {
    trend_->setPaused(on);
    pause_->setText(on ? QStringLiteral("继续") : QStringLiteral("暂停"));
    if (!on) trend_->refresh(history_, epochAtZero_);
  });
  controls->addWidget(pause_);
  export_ = new QPushButton(QStringLiteral("导出"), page);
  export_->setObjectName("exportChart");
  export_->setToolTip(QStringLiteral("图表存为 PNG 图片，所示时间窗口内的数据存为 CSV 文件 (列与记录文件相同)"));
  connect(export_, &QPushButton::clicked, this, &MonitorWindow::onExport);
  controls->addWidget(export_);
  // Another station's channel beside the chosen station's lines.
  controls->addWidget(new QLabel(QStringLiteral("对比"), page));
  compareStation_ = new QComboBox(page);
  compareStation_->setObjectName("compareStation");
  compareStation_->addItem(QStringLiteral("不对比"), 0);
  compareStation_->setToolTip(QStringLiteral("把另一站的一个通道画在趋势图上 (黑色虚线)"));
  controls->addWidget(compareStation_);
  compareChannel_ = new QComboBox(page);
  compareChannel_->setObjectName("compareChannel");
  for (int ch = 1; ch <= module::kChannels; ++ch) compareChannel_->addItem(QStringLiteral("CH%1").arg(ch));
  controls->addWidget(compareChannel_);
  for (QComboBox* c : {compareStation_, compareChannel_})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { refreshComparison(); });
  controls->addStretch(1);
  right->addLayout(controls);
  trend_ = new TrendView(page);
  trend_->setWindowMs(kWindowsMs[1]);
  right->addWidget(trend_, 1);
  auto* shows = new QGridLayout;
  shows->setSpacing(2);
  for (int ch = 0; ch < module::kChannels; ++ch) {
    auto* c = new QCheckBox(QStringLiteral("CH%1").arg(ch + 1), page);
    c->setObjectName(QStringLiteral("show%1").arg(ch + 1));
    c->setChecked(true);
    c->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(channelColor(ch).name()));
    connect(c, &QCheckBox::toggled, this, [this, ch](bool on) {
      trend_->setChannelVisible(ch, on);
      trend_->refresh(history_, epochAtZero_);
    });
    showChannel_[static_cast<size_t>(ch)] = c;
    shows->addWidget(c, ch / 8, ch % 8);
  }
  right->addLayout(shows);
  h->addLayout(right, 1);
  return page;
}

QWidget* MonitorWindow::buildConfigTab() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  auto* buttons = new QHBoxLayout;
  auto button = [&](const char* name, const QString& text, void (MonitorWindow::*slot)()) {
    auto* b = new QPushButton(text, page);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
    return b;
  };
  button("readAll", QStringLiteral("读取全部"), &MonitorWindow::onReadAll);
  writeButton_ = button("writeChanges", QStringLiteral("写入修改"), &MonitorWindow::onWriteChanges);
  button("saveFile", QStringLiteral("保存到文件"), &MonitorWindow::onSaveFile);
  button("loadFile", QStringLiteral("从文件载入"), &MonitorWindow::onLoadFile);
  button("calibrate", QStringLiteral("校准"), &MonitorWindow::onCalibrate);
  configStatus_ = new ElidedLabel(page);
  configStatus_->setObjectName("configStatus");
  buttons->addWidget(configStatus_, 1);
  v->addLayout(buttons);
  auto* h = new QHBoxLayout;
  table_ = new QTableWidget(module::kChannels, 5, page);
  table_->setObjectName("configTable");
  QStringList heads;
  for (const char* c : kChannelHeaders) heads << QString::fromUtf8(c);
  table_->setHorizontalHeaderLabels(heads);
  QStringList rows;
  for (int ch = 1; ch <= module::kChannels; ++ch) rows << QStringLiteral("CH%1").arg(ch);
  table_->setVerticalHeaderLabels(rows);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->setDefaultSectionSize(24);
  moduleTable_ = new QTableWidget(4, 1, page);
  moduleTable_->setObjectName("moduleTable");
  moduleTable_->setHorizontalHeaderLabels({QStringLiteral("模块总线参数")});
  moduleTable_->setVerticalHeaderLabels(
      {QStringLiteral("站地址"), QStringLiteral("波特率"), QStringLiteral("停止位"), QStringLiteral("校验")});
  moduleTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  moduleTable_->setMaximumWidth(260);
  moduleTable_->setMaximumHeight(160);
  auto setUp = [this](QTableWidget* t, int row, int col, Cell c) {
    if (isChoiceField(c.field)) {
      auto* combo = new QComboBox(t);
      combo->setObjectName(QStringLiteral("cell_%1_%2").arg(c.channel + 1).arg(static_cast<int>(c.field)));
      combo->setEnabled(false);
      connect(combo, &QComboBox::currentTextChanged, this, [this, c](const QString& text) { onCellChoice(c, text); });
      t->setCellWidget(row, col, combo);
    } else {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignCenter);
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      t->setItem(row, col, item);
    }
  };
  updatingTable_ = true;
  for (int ch = 0; ch < module::kChannels; ++ch)
    for (int col = 0; col < 5; ++col) setUp(table_, ch, col, {ch, kChannelFields[col]});
  for (int row = 0; row < 4; ++row) setUp(moduleTable_, row, 0, {-1, kModuleFields[row]});
  updatingTable_ = false;
  connect(table_, &QTableWidget::cellChanged, this, [this](int r, int c) { onCellText(r, c); });
  connect(moduleTable_, &QTableWidget::cellChanged, this, [this](int r, int) { onCellText(-1 - r, 0); });
  h->addWidget(table_, 1);
  auto* side = new QVBoxLayout;
  side->addWidget(moduleTable_);
  auto* legend = new QLabel(QStringLiteral("黄色: 已修改, 尚未写入\n红色: 写入后读回不符"), page);
  legend->setObjectName("configLegend");
  side->addWidget(legend);
  side->addStretch(1);
  h->addLayout(side);
  v->addLayout(h, 1);
  return page;
}

void MonitorWindow::syncPortTable() {
  std::map<int, std::string> entries;
  for (int n = platform::PortResolver::kFirstPort; n <= platform::PortResolver::kLastPort; ++n) {
    const QString e = s_.settings.get(s_.appName, QStringLiteral("Ports"), QStringLiteral("COM%1").arg(n), QString());
    if (!e.isEmpty()) entries[n] = e.toStdString();
  }
  ports_.replace(std::move(entries));
}

QString MonitorWindow::portText(const platform::PortMapping& m, bool denied) const {
  // As qv64k-cli ports names them: the number and the device it stands for.
  QString t = QStringLiteral("COM%1 — %2").arg(m.port).arg(QString::fromStdString(m.device));
  if (denied) t += QStringLiteral(" (无权打开)");
  return t;
}

void MonitorWindow::refillPorts() {
  const QVariant keep = port_->currentData();
  const QSignalBlocker quiet(port_);
  port_->clear();
  std::set<std::string> denied;
  // The serial backend under the network lines is the system's, made above.
  const auto& serial = *static_cast<platform::SystemSerialLayer*>(layer_.serial());
  for (const platform::PortMapping& m : serial.deniedDevices()) denied.insert(m.device);
  int widest = 0;
  for (const platform::PortMapping& m : platform::listSystemPorts(ports_, s_.devDir)) {
    const bool no = denied.count(m.device) > 0;
    port_->addItem(portText(m, no), m.port);
    const int i = port_->count() - 1;
    port_->setItemData(i, no ? QStringLiteral("无权打开 %1 (请将用户加入 dialout 组)").arg(QString::fromStdString(m.device))
                             : QString::fromStdString(m.device),
                       Qt::ToolTipRole);
    if (no) port_->setItemData(i, QColor(Qt::darkRed), Qt::ForegroundRole);
    widest = std::max(widest, port_->fontMetrics().horizontalAdvance(port_->itemText(i)));
  }
  // The list opens as wide as its longest entry; the box itself keeps its width.
  port_->view()->setMinimumWidth(widest + 40);
  if (keep.isValid()) {
    const int i = port_->findData(keep);
    if (i >= 0) port_->setCurrentIndex(i);
  }
  port_->setToolTip(port_->currentIndex() >= 0 ? port_->itemData(port_->currentIndex(), Qt::ToolTipRole).toString()
                                               : QString());
}

void MonitorWindow::restoreChoices() {
  auto get = [&](const char* key, const QString& dflt) { return s_.settings.get(s_.appName, kSettingsSection, key, dflt); };
  bool ok = false;
  const int port = get("Port", "").toInt(&ok);
  if (ok) {
    const int i = port_->findData(port);
    if (i >= 0) port_->setCurrentIndex(i);
  }
  auto index = [&](QComboBox* c, const char* key, int dflt) {
    bool good = false;
    const int i = get(key, QString::number(dflt)).toInt(&good);
    c->setCurrentIndex(good && i >= 0 && i < c->count() ? i : dflt);
  };
  const int baudIndex = baud_->findText(get("Baud", "9600"));
  baud_->setCurrentIndex(baudIndex >= 0 ? baudIndex : baud_->findText("9600"));
  index(parity_, "Parity", 0);
  index(stopBits_, "StopBits", 0);
  index(period_, "Period", 2);
  index(window_, "Window", 1);
  const int st = get("Station", "1").toInt(&ok);
  station_->setValue(ok && st >= module::kStationMin && st <= module::kStationMax ? st : 1);
  stations_->setText(get("Stations", ""));
}

void MonitorWindow::saveChoices() {
  auto put = [&](const char* key, const QString& v) { s_.settings.save(s_.appName, kSettingsSection, key, v); };
  if (port_->currentIndex() >= 0) put("Port", QString::number(port_->currentData().toInt()));
  put("Baud", baud_->currentText());
  put("Parity", QString::number(parity_->currentIndex()));
  put("StopBits", QString::number(stopBits_->currentIndex()));
  put("Station", QString::number(station_->value()));
  put("Period", QString::number(period_->currentIndex()));
  // Only once a list was given: a file of a single-station user stays as it was.
  const QString list = stations_->text().trimmed();
  if (!list.isEmpty() || !s_.settings.get(s_.appName, kSettingsSection, "Stations", QString()).isEmpty())
    put("Stations", list);
}

int MonitorWindow::periodMs() const {
  const int i = period_->currentIndex();
  return i >= 0 ? kPeriodsMs[i] : 1000;
}

int64_t MonitorWindow::staleLimitMs(const modbus::LineSettings& line, int period, size_t stations) const {
  // Three periods; back to back, three cycles' worth of line time and time-out.
  const int64_t cycle = modbus::lineTimeUs(line, 8 + 5 + 2 * module::kChannels) / 1000 + 100;
  return 3 * std::max<int64_t>(period, cycle * static_cast<int64_t>(std::max<size_t>(1, stations)));
}

void MonitorWindow::setConnectedUi(bool connected) {
  const bool scanning = state_ == LinkState::Scanning;
  for (QWidget* w : std::initializer_list<QWidget*>{port_, baud_, parity_, stopBits_, station_, stations_,
                                                    scanStations_})
    w->setEnabled(!connected && !scanning);
  connect_->setEnabled(!connected && !scanning);
  disconnect_->setEnabled(connected);
  autoFind_->setEnabled(!scanning);
}

void MonitorWindow::onConnect() {
  syncPortTable();
  if (port_->currentIndex() < 0) {
    refillPorts();
    if (port_->currentIndex() < 0) {
      stateLabel_->setFullText(QStringLiteral("没有可用的串口"));
      return;
    }
  }
  LinkRequest r;
  r.port = port_->currentData().toInt();
  r.line.baud = baud_->currentText().toInt();
  r.line.parity = static_cast<modbus::Parity>(parity_->currentIndex());
  r.line.stopBits = stopBits_->currentIndex() == 1 ? 2 : 1;
  r.station = static_cast<uint8_t>(station_->value());
  r.periodMs = periodMs();
  if (!stations_->text().trimmed().isEmpty()) {
    std::string error;
    const auto list = module::parseStationList(stations_->text().toStdString(), error);
    if (!list) {
      stateLabel_->setFullText(QStringLiteral("站点列表有误: “%1” (站地址 1~247, 如 1,5,9 或 1-16)").arg(stations_->text()));
      return;
    }
    r.stations = *list;
    // The live view starts on the chosen station when it is polled.
    if (std::find(r.stations.begin(), r.stations.end(), r.station) == r.stations.end())
      r.station = static_cast<uint8_t>(r.stations.front());
  }
  saveChoices();
  // The same port and station carry the session on (counters, extremes,
  // trend); another module starts a new one. On a bus, so does another list.
  const std::pair<int, uint8_t> target{r.port, r.station};
  sessionKept_ = sessionTarget_ == target && overview_->stations() == r.stations;
  if (!sessionKept_) {
    board_.reset();
    history_.clear();
    recent_.clear();
    bus_.clear();
  }
  sessionTarget_ = target;
  board_.setStaleAfterMs(staleLimitMs(r.line, r.periodMs, r.stations.size()));
  for (int st : r.stations) bus_[st].board.setStaleAfterMs(staleLimitMs(r.line, r.periodMs, r.stations.size()));
  overview_->setStations(r.stations);
  overview_->setChosen(r.station);
  epochAtZero_ = QDateTime::currentMSecsSinceEpoch() - nowMs();
  connectedSinceMs_.reset();
  connected_ = r;
  refillComparison();
  worker_->connectTo(r);
  setConnectedUi(true);
  stateLabel_->setFullText(QStringLiteral("正在连接 COM%1 …").arg(r.port));
  refreshNow();
}

void MonitorWindow::onDisconnect() {
  connected_.reset();
  for (auto& [st, d] : bus_) d.status.polled = false;  // the state no longer known: "--"
  connectedSinceMs_.reset();
  worker_->disconnect();
  setConnectedUi(false);
  scheduleRefresh();
}

void MonitorWindow::onExport() {
  const QString dir = s_.settings.get(s_.appName, kSettingsSection, "ExportPath", QString());
  const QString stem = QDateTime::currentDateTime().toString(QStringLiteral("'趋势'-yyyyMMdd-HHmmss"));
  const QString base = dir.isEmpty() ? stem : dir + "/" + stem;
  const QString png = s_.choosePath(FileUse::Write, QStringLiteral("导出图表 (PNG)"), QStringLiteral("PNG 图片 (*.png)"),
                                    base + ".png");
  if (png.isEmpty()) return;
  s_.settings.save(s_.appName, kSettingsSection, "ExportPath", QFileInfo(png).absolutePath());
  if (!trend_->grab().save(png, "PNG")) {
    s_.boxes.show(QStringLiteral("无法保存图表:\n%1").arg(png), kTitle, platform::MessageIcon::Warning);
    return;
  }
  const QString csvSuggested = QFileInfo(png).path() + "/" + QFileInfo(png).completeBaseName() + ".csv";
  const QString csv = s_.choosePath(FileUse::Write, QStringLiteral("导出数据 (CSV)"), QStringLiteral("CSV 文件 (*.csv)"),
                                    csvSuggested);
  if (csv.isEmpty()) {
    logLabel_->setFullText(QStringLiteral("图表已导出到 %1").arg(png));
    return;
  }
  const int64_t w = trend_->windowMs();
  const int64_t from = w > 0 ? history_.lastMs() - w : INT64_MIN;
  const auto n = writeCyclesCsv(csv.toStdString(), recent_, from);
  if (!n) {
    s_.boxes.show(QStringLiteral("无法保存数据:\n%1").arg(q(modbus::describeChinese(n.error()))), kTitle,
                  platform::MessageIcon::Warning);
    return;
  }
  QString text = QStringLiteral("已导出 %1 和 %2 (%3 行)").arg(png, csv).arg(*n);
  if (recent_.rows().size() == RecentCycles::kMaxRows && !recent_.rows().empty() && recent_.rows().front().ms > from)
    text += QStringLiteral("，只含最近 %1 个周期").arg(RecentCycles::kMaxRows);
  logLabel_->setFullText(text);
}

void MonitorWindow::onClearCounters() {
  worker_->resetCounters();
  ++countersEpoch_;
  board_.resetSession();
  LinkFigures zero;
  board_.setFigures(zero);
  refreshNow();
}

void MonitorWindow::onAutoFind() {
  syncPortTable();
  connected_.reset();
  state_ = LinkState::Scanning;
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setVisible(true);
  cancelFind_->setVisible(true);
  setConnectedUi(false);
  worker_->startScan();
}

void MonitorWindow::handleScanProgress(int done, int total, const QString& what) {
  progress_->setRange(0, total);
  progress_->setValue(done);
  if (!what.isEmpty()) stateLabel_->setFullText(QStringLiteral("正在查找: %1").arg(what));
}

void MonitorWindow::handleScanDone(const ScanResult& r) {
  progress_->setVisible(false);
  cancelFind_->setVisible(false);
  state_ = LinkState::Closed;
  setConnectedUi(false);
  if (r.cancelled) {
    stationScan_ = false;
    stateLabel_->setFullText(QStringLiteral("自动查找已取消"));
    return;
  }
  if (!r.found && stationScan_) {
    stationScan_ = false;
    stateLabel_->setFullText(QStringLiteral("无法打开 COM%1").arg(r.port));
    return;
  }
  if (!r.found) {
    stateLabel_->setFullText(QStringLiteral("未找到模块 (COM1~COM16)"));
    return;
  }
  refillPorts();
  int i = port_->findData(r.port);
  if (i < 0) {
    port_->addItem(QStringLiteral("COM%1").arg(r.port), r.port);
    i = port_->count() - 1;
  }
  port_->setCurrentIndex(i);
  baud_->setCurrentText(QString::number(r.baud));
  parity_->setCurrentIndex(0);
  stopBits_->setCurrentIndex(0);
  QStringList st;
  for (int s : r.stations) st << QString::number(s);
  if (!r.stations.empty()) station_->setValue(r.stations.front());
  // Several stations answer: all of them are polled unless the user says otherwise.
  if (r.stations.size() > 1 || stationScan_) stations_->setText(q(module::stationListText(r.stations)));
  stationScan_ = false;
  const QString found = st.isEmpty() ? QStringLiteral("找到: COM%1, %2 bit/s (未找到站地址)").arg(r.port).arg(r.baud)
                                     : QStringLiteral("找到: COM%1, %2 bit/s, 站地址 %3").arg(r.port).arg(r.baud).arg(st.join(", "));
  stateLabel_->setFullText(found);
  if (r.stations.empty()) return;
  // What was found is what the user wants to watch.
  onConnect();
  stateLabel_->setFullText(found + QStringLiteral("，正在连接…"));
}

void MonitorWindow::handleState(LinkState s, const QString& detail) {
  if (state_ == LinkState::Scanning && s == LinkState::Closed) return;  // the scan's end is told by handleScanDone
  const bool open = s == LinkState::Polling || s == LinkState::NoAnswer;
  if (!open) connectedSinceMs_.reset();
  else if (!connectedSinceMs_) connectedSinceMs_ = nowMs();
  state_ = s;
  stateDetail_ = detail;
  scheduleRefresh();
  QString color = "black";
  if (s == LinkState::Polling) color = "darkgreen";
  if (s == LinkState::NoAnswer || s == LinkState::PortLost) color = "red";
  stateLabel_->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: bold; }").arg(color));
  stateLabel_->setFullText(detail.isEmpty() ? stateText(s) : stateText(s) + ": " + detail);
  stateLabel_->setExtraTip(detail);
}

void MonitorWindow::handleCycle(const CycleReport& r) {
  if (!connected_) return;  // a report from before "断开"
  const int64_t t = unwrap_(r.tick);
  if (r.countersEpoch == countersEpoch_) board_.setFigures(r.figures);
  scheduleRefresh(true);
  // Several stations: each reading goes to its station's models.
  const bool chosen = r.station == 0 || r.station == connected_->station;
  if (r.station != 0 && !bus_.count(r.station)) return;  // of a list before this connection
  LiveBoard& board = chosen ? board_ : bus_[r.station].board;
  TrendHistory& history = chosen ? history_ : bus_[r.station].history;
  if (r.station != 0) {
    StationStatus& s = bus_[r.station].status;
    s.polled = true;
    s.ok = r.ok;
    s.figures = r.stationFigures;
    if (r.ok) {
      s.failingSinceEpochMs.reset();
    } else {
      s.error = r.error;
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
  if (!r.ok) {
    board.addFailure(t);
    history.addGap(t);
    return;
  }
  board.addCycle(t, r.temps);
  std::array<float, module::kChannels> values{};
  for (int ch = 0; ch < module::kChannels; ++ch) {
    const module::Temperature& temp = r.temps[static_cast<size_t>(ch)];
    const bool off = board.tile(ch, t).state == TileState::Disabled;
    values[static_cast<size_t>(ch)] = temp.fault() || off ? NAN : static_cast<float>(temp.tenths) / 10.0f;
  }
  history.addCycle(t, values);
}

void MonitorWindow::handleStationSetup(int station, const module::Identity& id,
                                       const std::array<uint16_t, module::kChannels>& t,
                                       const std::array<bool, module::kChannels>& e) {
  if (!connected_ || !bus_.count(station)) return;
  LiveBoard& board = station == connected_->station ? board_ : bus_[station].board;
  board.setIdentity(id);
  board.setSetup(t, e);
  scheduleRefresh();
}

void MonitorWindow::refreshOverview() {
  // Also after "断开": the values then turn stale as the tiles do.
  if (bus_.empty()) return;
  const int64_t now = nowMs();
  for (const auto& [st, d] : bus_)
    overview_->showStation(st, st == overview_->chosen() ? board_ : d.board, d.status, now);
}

void MonitorWindow::refillComparison() {
  const int keep = compareStation_->currentData().toInt();
  const QSignalBlocker quiet(compareStation_);
  compareStation_->clear();
  compareStation_->addItem(QStringLiteral("不对比"), 0);
  for (const auto& [st, d] : bus_)
    if (!connected_ || st != connected_->station) compareStation_->addItem(QStringLiteral("站%1").arg(st), st);
  const int i = compareStation_->findData(keep);
  compareStation_->setCurrentIndex(i >= 0 ? i : 0);
}

void MonitorWindow::refreshComparison() {
  const int st = compareStation_->currentData().toInt();
  auto it = bus_.find(st);
  const bool on = st != 0 && it != bus_.end() && connected_ && st != connected_->station;
  trend_->refreshComparison(on ? &it->second.history.channel(compareChannel_->currentIndex()) : nullptr);
}

void MonitorWindow::onScanStations() {
  syncPortTable();
  if (port_->currentIndex() < 0) {
    stateLabel_->setFullText(QStringLiteral("没有可用的串口"));
    return;
  }
  modbus::LineSettings line;
  line.baud = baud_->currentText().toInt();
  line.parity = static_cast<modbus::Parity>(parity_->currentIndex());
  line.stopBits = stopBits_->currentIndex() == 1 ? 2 : 1;
  connected_.reset();
  stationScan_ = true;
  state_ = LinkState::Scanning;
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setVisible(true);
  cancelFind_->setVisible(true);
  setConnectedUi(false);
  worker_->startStationScan(port_->currentData().toInt(), line);
}

void MonitorWindow::onStationChosen(int station) {
  if (!connected_ || !bus_.count(station)) return;
  const int old = connected_->station;
  if (station != old) {
    // The chosen station's models live in board_ and history_.
    std::swap(board_, bus_[old].board);
    std::swap(history_, bus_[old].history);
    std::swap(board_, bus_[station].board);
    std::swap(history_, bus_[station].history);
    connected_->station = static_cast<uint8_t>(station);
    station_->setValue(station);
    worker_->chooseStation(static_cast<uint8_t>(station));
    edit_ = ConfigEdit{};
    recent_.clear();  // the export holds the chosen station's readings
    refreshTable();
    configStatus_->setText(QStringLiteral("站 %1").arg(station));
    worker_->readConfig();
    refillComparison();
  }
  overview_->setChosen(station);
  tabs_->setCurrentIndex(0);
  refreshNow();
}

void MonitorWindow::refreshTiles() {
  const int64_t now = nowMs();
  for (int ch = 0; ch < module::kChannels; ++ch) {
    const Tile t = board_.tile(ch, now);
    // Most refreshes change a few tiles: the others cost nothing.
    if (shownTiles_[static_cast<size_t>(ch)] == t) continue;
    shownTiles_[static_cast<size_t>(ch)] = t;
    TileWidgets& w = tiles_[static_cast<size_t>(ch)];
    QString type;
    if (t.typeCode) {
      const auto name = module::sensorNameOf(*t.typeCode);
      type = name ? QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()))
                  : QStringLiteral("代码 %1").arg(*t.typeCode);
    }
    QString value;
    QColor ink = Qt::black, bg = Qt::white;
    const std::string_view unit = t.typeCode ? module::unitOf(*t.typeCode) : std::string_view("°C");
    const QString tenths =
        t.tenths ? q(module::tenthsText(*t.tenths)) + (unit.empty() ? QString() : QStringLiteral(" ") + q(std::string(unit)))
                 : QString();
    switch (t.state) {
      case TileState::NoData: value = QStringLiteral("--"); ink = Qt::gray; break;
      case TileState::Value: value = tenths; break;
      case TileState::Fault: value = QStringLiteral("错误"); ink = Qt::red; break;
      case TileState::Disabled: value = QStringLiteral("关闭"); ink = Qt::gray; bg = QColor(0xe0, 0xe0, 0xe0); break;
      case TileState::Stale:
        value = (t.tenths && *t.tenths == module::kFaultTemperature ? QStringLiteral("错误") : tenths) +
                QStringLiteral(" (过时)");
        ink = QColor(0xa0, 0x60, 0x00);
        bg = QColor(0xff, 0xf4, 0xe0);
        break;
    }
    // Only what changed, and palettes rather than style sheets: a tile
    // repaints at every value, and style-sheet painting costs several times more.
    const QString minMax = t.minTenths ? QStringLiteral("最低 %1  最高 %2")
                                             .arg(q(module::tenthsText(*t.minTenths)), q(module::tenthsText(*t.maxTenths)))
                                       : QStringLiteral("最低 --  最高 --");
    const QString title = QStringLiteral("CH%1  %2").arg(ch + 1).arg(type);
    w.title->setFullText(title);
    w.value->setFullText(value);
    // A stale value carries its mark in a smaller face, so the tile keeps its width.
    const int points = t.state == TileState::Stale ? 12 : 16;
    if (w.value->font().pointSize() != points) w.value->setFont(ui::UiFont(points, true));
    w.minMax->setFullText(minMax);
    if (w.value->palette().color(QPalette::WindowText) != ink) {
      QPalette p = w.value->palette();
      p.setColor(QPalette::WindowText, ink);
      w.value->setPalette(p);
    }
    if (w.frame->palette().color(QPalette::Window) != bg) {
      QPalette p = w.frame->palette();
      p.setColor(QPalette::Window, bg);
      w.frame->setPalette(p);
    }
    const bool on = t.state != TileState::Disabled;
    if (w.title->isEnabled() != on) {
      w.title->setEnabled(on);
      w.minMax->setEnabled(on);
    }
  }
}

void MonitorWindow::refreshHeader() {
  QString text;
  if (const auto& id = board_.identity()) {
    text = QStringLiteral("型号 %1   固件 %2   通道 %3")
               .arg(q(id->model), q(module::firmwareText(id->firmware)))
               .arg(id->channels);
  } else {
    text = QStringLiteral("型号 --");
  }
  const auto mt = board_.moduleTemperature();
  text += QStringLiteral("   模块温度 ") +
          (mt ? (mt->fault() ? QStringLiteral("错误") : q(module::tenthsText(mt->tenths)) + QStringLiteral(" °C"))
              : QStringLiteral("--"));
  if (connected_) text += QStringLiteral("   站地址 %1").arg(connected_->station);
  if (header_->text() != text) header_->setText(text);
}

void MonitorWindow::refreshStats() {
  const LinkFigures& f = board_.figures();
  const int64_t now = nowMs();
  QString up = QStringLiteral("未连接");
  if (connectedSinceMs_) {
    const int64_t sec = std::max<int64_t>(0, now - *connectedSinceMs_) / 1000;
    up = QStringLiteral("已连接 %1:%2:%3")
             .arg(sec / 3600, 2, 10, QChar('0'))
             .arg(sec / 60 % 60, 2, 10, QChar('0'))
             .arg(sec % 60, 2, 10, QChar('0'));
  }
  const QString text =
      (QStringLiteral("%1  断线 %2 次   请求 %3  应答 %4  超时 %5  CRC错误 %6  异常 %7   往返 最近 %8 ms 平均 %9 ms p95 %10 ms   刷新 %11 次/秒")
           .arg(up)
           .arg(f.disconnects)
           .arg(f.requests)
           .arg(f.replies)
           .arg(f.timeouts)
           .arg(f.crcErrors)
           .arg(f.exceptions)
           .arg(ms(static_cast<double>(f.lastRoundTripUs)))
           .arg(ms(f.meanRoundTripUs))
           .arg(ms(static_cast<double>(f.p95RoundTripUs)))
           .arg(QString::number(board_.rateHz(now), 'f', 1)));
  stats_->setFullText(text);
}

void MonitorWindow::onLogButton() {
  if (logButton_->text() == QStringLiteral("停止记录")) {
    worker_->stopLog();
    return;
  }
  const QString path = s_.choosePath(FileUse::Append, QStringLiteral("记录到文件 (已有的文件将被续写)"),
                                     QStringLiteral("CSV 文件 (*.csv)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "LogPath", QString()));
  if (path.isEmpty()) return;
  s_.settings.save(s_.appName, kSettingsSection, "LogPath", path);
  worker_->startLog(path.toStdString());
}

void MonitorWindow::handleLog(bool on, const QString& path, const QString& error) {
  logButton_->setText(on ? QStringLiteral("停止记录") : QStringLiteral("开始记录"));
  if (on) logLabel_->setFullText(QStringLiteral("记录到 %1").arg(path));
  else if (!error.isEmpty()) {
    logLabel_->setFullText(QStringLiteral("记录停止: %1").arg(error));
    s_.boxes.show(QStringLiteral("无法记录到文件:\n%1").arg(error), kTitle, platform::MessageIcon::Warning);
  } else logLabel_->setFullText(QString());
}

void MonitorWindow::handleLineFollowed(const modbus::LineSettings& line, uint8_t station) {
  baud_->setCurrentText(QString::number(line.baud));
  parity_->setCurrentIndex(static_cast<int>(line.parity));
  stopBits_->setCurrentIndex(line.stopBits == 2 ? 1 : 0);
  station_->setValue(station);
  if (connected_) {
    if (!bus_.empty() && station != connected_->station && bus_.count(connected_->station) && !bus_.count(station)) {
      // The chosen module moved to another address; the worker polls it there.
      auto node = bus_.extract(connected_->station);
      node.key() = station;
      bus_.insert(std::move(node));
      for (int& st : connected_->stations)
        if (st == connected_->station) st = station;
      overview_->setStations(connected_->stations);
      overview_->setChosen(station);
      stations_->setText(q(module::stationListText(connected_->stations)));
      refillComparison();
    }
    connected_->line = line;
    connected_->station = station;
  }
  saveChoices();
}

void MonitorWindow::onReadAll() {
  if (!connected_) {
    configStatus_->setFullText(QStringLiteral("请先连接"));
    return;
  }
  configStatus_->setFullText(QStringLiteral("正在读取…"));
  worker_->readConfig();
}

void MonitorWindow::handleConfigRead(const modbus::Result<module::ModuleConfig>& r) {
  if (!r) {
    configStatus_->setFullText(QStringLiteral("读取失败: %1").arg(q(modbus::describeChinese(r.error()))));
    return;
  }
  edit_.setRead(*r);
  refreshTable();
  configStatus_->setFullText(QStringLiteral("已读取全部配置"));
}

void MonitorWindow::onWriteChanges() {
  if (!connected_) {
    configStatus_->setFullText(QStringLiteral("请先连接"));
    return;
  }
  const std::vector<Cell> cells = edit_.editedCells();
  if (cells.empty()) {
    configStatus_->setFullText(QStringLiteral("没有修改"));
    return;
  }
  writeButton_->setEnabled(false);
  configStatus_->setFullText(QStringLiteral("正在写入 %1 项…").arg(cells.size()));
  worker_->writeCells(edit_.shown(), cells);
}

void MonitorWindow::handleConfigWritten(const CellWriteOutcome& out) {
  writeButton_->setEnabled(true);
  std::vector<Cell> refused;
  for (const auto& [c, e] : out.refused) refused.push_back(c);
  edit_.afterWrite(out.written, refused,
                   out.readBack ? std::optional<module::ModuleConfig>(*out.readBack) : std::nullopt);
  refreshTable();
  int bad = 0;
  for (Cell c : allCells()) bad += edit_.mismatch(c) ? 1 : 0;
  QString text = QStringLiteral("已写入 %1 项").arg(out.written.size());
  if (!out.readBack) text += QStringLiteral("，读回失败: %1").arg(q(modbus::describeChinese(out.readBack.error())));
  if (bad) text += QStringLiteral("，%1 项读回不符 (红色)").arg(bad);
  if (!out.refused.empty())
    text += QStringLiteral("；%1: %2").arg(q(cellName(out.refused.front().first)),
                                           q(modbus::describeChinese(out.refused.front().second)));
  if (!out.notWritten.empty()) {
    QStringList names;
    for (size_t i = 0; i < out.notWritten.size() && i < 5; ++i) names << q(cellName(out.notWritten[i]));
    if (out.notWritten.size() > 5) names << QStringLiteral("…");
    text += QStringLiteral("；%1 项未写入: %2").arg(out.notWritten.size()).arg(names.join(QStringLiteral("、")));
  }
  configStatus_->setFullText(text);
}

void MonitorWindow::onSaveFile() {
  if (!edit_.hasValues()) {
    configStatus_->setFullText(QStringLiteral("没有可保存的配置，请先读取全部"));
    return;
  }
  const QString path = s_.choosePath(FileUse::Write, QStringLiteral("保存配置"), QStringLiteral("配置文件 (*.json)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "ConfigPath", QString()));
  if (path.isEmpty()) return;
  module::ConfigFileData d;
  d.config = edit_.shown();
  if (board_.identity()) d.model = board_.identity()->model;
  d.saved = module::isoTime(std::chrono::system_clock::now());
  if (auto r = module::writeConfigFile(path.toStdString(), d, true); !r) {
    s_.boxes.show(QStringLiteral("无法保存配置:\n%1").arg(q(modbus::describeChinese(r.error()))), kTitle,
                  platform::MessageIcon::Warning);
    return;
  }
  s_.settings.save(s_.appName, kSettingsSection, "ConfigPath", path);
  configStatus_->setFullText(QStringLiteral("已保存到 %1").arg(path));
}

void MonitorWindow::onLoadFile() {
  const QString path = s_.choosePath(FileUse::Open, QStringLiteral("载入配置"), QStringLiteral("配置文件 (*.json)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "ConfigPath", QString()));
  if (path.isEmpty()) return;
  s_.settings.save(s_.appName, kSettingsSection, "ConfigPath", path);
  module::FileProblem problem;
  auto r = module::readConfigFile(path.toStdString(), &problem);
  if (!r) {
    s_.boxes.show(QStringLiteral("无法载入配置:\n%1").arg(q(modbus::describeChinese(r.error()))), kTitle,
                  platform::MessageIcon::Warning);
    return;
  }
  if (auto l = edit_.load(r->config); !l) {
    s_.boxes.show(QStringLiteral("无法载入配置:\n%1").arg(q(l.error().message)), kTitle, platform::MessageIcon::Warning);
    return;
  }
  refreshTable();
  const size_t n = edit_.editedCells().size();
  configStatus_->setFullText(n ? QStringLiteral("已载入，%1 项与模块不同，按“写入修改”写入").arg(n)
                           : QStringLiteral("已载入，与模块相同"));
}

void MonitorWindow::onCellText(int row, int column) {
  if (updatingTable_) return;
  const bool moduleRow = row < 0;
  QTableWidget* t = moduleRow ? moduleTable_ : table_;
  const int r = moduleRow ? -1 - row : row;
  const Cell c = moduleRow ? Cell{-1, kModuleFields[r]} : Cell{row, kChannelFields[column]};
  QTableWidgetItem* item = t->item(r, column);
  if (!item) return;
  if (auto res = edit_.setText(c, item->text().toStdString()); !res) {
    s_.boxes.show(q(res.error().message), kTitle, platform::MessageIcon::Warning);
  }
  refreshTable();
}

void MonitorWindow::onCellChoice(Cell c, const QString& text) {
  if (updatingTable_ || text.isEmpty()) return;
  if (auto res = edit_.setText(c, text.toStdString()); !res)
    s_.boxes.show(q(res.error().message), kTitle, platform::MessageIcon::Warning);
  refreshTable();
}

void MonitorWindow::refreshTable() {
  updatingTable_ = true;
  const bool have = edit_.hasValues();
  auto show = [&](QTableWidget* t, int row, int col, Cell c) {
    const QString text = q(edit_.text(c));
    QString tip;
    QColor bg = Qt::white;
    if (edit_.mismatch(c)) {
      bg = QColor(0xff, 0xb0, 0xb0);
      if (auto rb = edit_.readBackText(c)) tip = QStringLiteral("模块读回: %1").arg(q(*rb));
      else tip = QStringLiteral("写入未被接受");
    } else if (edit_.edited(c)) {
      bg = QColor(0xff, 0xf0, 0xa0);
      tip = QStringLiteral("已修改, 尚未写入");
    }
    if (auto* combo = qobject_cast<QComboBox*>(t->cellWidget(row, col))) {
      combo->blockSignals(true);
      combo->clear();
      for (const std::string& s : choices(c.field)) combo->addItem(q(s));
      if (have && combo->findText(text) < 0) combo->addItem(text);
      combo->setCurrentIndex(have ? combo->findText(text) : -1);
      combo->setEnabled(have);
      combo->setToolTip(tip);
      combo->setStyleSheet(bg == Qt::white ? QString() : QStringLiteral("QComboBox { background: %1; }").arg(bg.name()));
      combo->blockSignals(false);
    } else if (QTableWidgetItem* item = t->item(row, col)) {
      item->setText(text);
      item->setBackground(bg);
      item->setToolTip(tip);
      item->setFlags(have ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable
                          : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
  };
  for (int ch = 0; ch < module::kChannels; ++ch)
    for (int col = 0; col < 5; ++col) show(table_, ch, col, {ch, kChannelFields[col]});
  for (int row = 0; row < 4; ++row) show(moduleTable_, row, 0, {-1, kModuleFields[row]});
  updatingTable_ = false;
}

}  // namespace monitor

namespace monitor {

void MonitorWindow::onCalibrate() {
  if (!connected_) {
    configStatus_->setText(QStringLiteral("未连接：先连接模块再校准"));
    return;
  }
  if (calibrate_) {
    calibrate_->raise();
    return;
  }
  calibrate_ = new CalibrateDialog(
      this, connected_->station,
      [this](const commission::CalibrationOptions& o, const std::string& record) { worker_->calibrate(o, record); },
      [this] {
        return s_.choosePath(FileUse::Append, QStringLiteral("校准记录 (已有的文件将被续写)"),
                             QStringLiteral("校准记录 (*.jsonl);;所有文件 (*)"), QStringLiteral("calibration.jsonl"));
      });
  calibrate_->setAttribute(Qt::WA_DeleteOnClose);
  calibrate_->show();
}

void MonitorWindow::handleCalibrated(const commission::CalibrationRun& run, const std::string& recordError) {
  if (calibrate_) calibrate_->showResult(run, recordError);
  // The offsets changed: the table shows the module's values again.
  if (!run.error) worker_->readConfig();
}

}  // namespace monitor
