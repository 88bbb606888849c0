/*
 * Builds the connection panel of the monitor window and turns its fields into a port, line
 * settings and station choice that other code can act on. The buttons only send signals; the owner
 * then calls request() or scanTarget(), which both go through chosenPort() to settle the port. A
 * typed network address is lent a free COM number in the shared port table, so the rest of the
 * program deals in port numbers alone. refillPorts() has to run before restoreChoices(), since a
 * saved port is looked up in the list. Search results and link states come back through the take
 * and show methods, which write to the fields and the state line.
 */
#include "monitor/ConnectionBar.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "module/StationList.h"
#include "monitor/ElidedLabel.h"
#include "platform/NetAddress.h"
#include "platform/PortResolver.h"

namespace monitor {

namespace {

// The PC port's speeds (the tool's list without those no port runs).
const char* const kBauds[] = {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
// The order has to match the values of modbus::Parity as well, because chosenLine() and
// followLine() cast between the position and that type.
const char* const kParities[] = {QT_TRANSLATE_NOOP("monitor::ConnectionBar", "无校验"),
                                 QT_TRANSLATE_NOOP("monitor::ConnectionBar", "奇校验"),
                                 QT_TRANSLATE_NOOP("monitor::ConnectionBar", "偶校验")};  // stored by position
// Parallel to kPeriodsMs, which periodMs() indexes with the same position. The position is also
// what the settings keep, so reordering the entries would change the meaning of a saved choice.
const char* const kPeriodTexts[] = {QT_TRANSLATE_NOOP("monitor::ConnectionBar", "尽快"), "0.5 s", "1 s", "5 s", "60 s"};


// The port list is looked at afresh each time it opens: an adapter plugged
// in after the start shows up.
class PortCombo final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // May be left unset; the box then opens like a plain combo box.
  std::function<void()> beforePopup;
  // The hook runs before the base class, so the popup is laid out from the entries just refilled
  // and not from the old ones.
  void showPopup() override {
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
  }
};

}  // namespace

// A free function has no tr() of its own, so it names the class's translation context by hand. The
// switch has no default; a value outside the listed states falls through to an empty text.
QString stateText(LinkState s) {
  switch (s) {
    case LinkState::Closed: return QCoreApplication::translate("monitor::ConnectionBar", "未连接");
    case LinkState::Polling: return QCoreApplication::translate("monitor::ConnectionBar", "正在轮询");
    case LinkState::NoAnswer: return QCoreApplication::translate("monitor::ConnectionBar", "模块无应答");
    case LinkState::PortLost: return QCoreApplication::translate("monitor::ConnectionBar", "串口断开，每秒重试");
    case LinkState::Scanning: return QCoreApplication::translate("monitor::ConnectionBar", "正在自动查找");
  }
  return {};
}

ConnectionBar::ConnectionBar(const MonitorServices& services, PortTable& ports,
                             const platform::SystemSerialLayer& serial, QWidget* parent)
    : QGroupBox(parent), s_(services), ports_(ports), serial_(serial) {
  // Two rows: the line's settings, then the actions and the state. On one
  // row the bar was wider than a 1280-pixel screen once a search showed its
  // progress, and left the state no room.
  setObjectName("connectionBar");
  auto* rows = new QVBoxLayout(this);
  rows->setSpacing(4);
  auto* h = new QHBoxLayout;
  rows->addLayout(h);
  // Adds a label and its field to the row `h` points to. The label stays blank here: its source
  // text goes into labels_, and retranslate() fills it in, at the end of the constructor and after
  // each change of language.
  auto add = [&](const char* label, QWidget* w) {
    // The buddy names the field for assistive technology too.
    auto* l = new QLabel(this);
    l->setBuddy(w);
    labels_.emplace_back(l, label);
    h->addWidget(l);
    h->addWidget(w);
  };
  auto* portBox = new PortCombo(this);
  // The table comes first, because refillPorts() lists what the table holds.
  portBox->beforePopup = [this] {
    syncPortTable();
    refillPorts();
  };
  port_ = portBox;
  port_->setObjectName("port");
  port_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // With the size policy above, the width follows this character count and not the entries, so a
  // long device name can't widen the row.
  port_->setMinimumContentsLength(22);
  // Typed: a network line (a serial device server, a Modbus TCP gateway or
  // qv64k-serve) that has no [Ports] entry.
  port_->setEditable(true);
  // Pressing Enter must not turn typed text into a list entry: such an entry would carry no port
  // number in its data, which chosenPort() reads.
  port_->setInsertPolicy(QComboBox::NoInsert);
  add(QT_TR_NOOP("串口"), port_);
  baud_ = new QComboBox(this);
  baud_->setObjectName("baud");
  for (const char* b : kBauds) baud_->addItem(b);
  add(QT_TR_NOOP("波特率"), baud_);
  parity_ = new QComboBox(this);
  parity_->setObjectName("parity");
  parity_->setSizeAdjustPolicy(QComboBox::AdjustToContents);  // as wide as its words in either language
  // Empty entries only reserve the positions. retranslate() names them by indexing kParities up to
  // count(), so there must never be more entries than texts.
  for (int i = 0; i < static_cast<int>(std::size(kParities)); ++i) parity_->addItem(QString());
  add(QT_TR_NOOP("校验"), parity_);
  stopBits_ = new QComboBox(this);
  stopBits_->setObjectName("stopBits");
  stopBits_->addItems({"1", "2"});
  add(QT_TR_NOOP("停止位"), stopBits_);
  station_ = new QSpinBox(this);
  station_->setObjectName("station");
  // Station 0 would reach every module: a write from here (a new address
  // above all) would renumber the whole bus.
  station_->setRange(module::kStationMin, module::kStationMax);
  station_->setValue(1);
  add(QT_TR_NOOP("站地址"), station_);
  stations_ = new QLineEdit(this);
  stations_->setObjectName("stations");
  stations_->setMaximumWidth(120);
  add(QT_TR_NOOP("站点"), stations_);
  scanStations_ = new QPushButton(this);
  scanStations_->setObjectName("scanStations");
  connect(scanStations_, &QPushButton::clicked, this, &ConnectionBar::scanStationsClicked);
  h->addWidget(scanStations_);
  period_ = new QComboBox(this);
  period_->setObjectName("period");
  period_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const char* p : kPeriodTexts) period_->addItem(QString::fromUtf8(p));  // the first one translated below
  add(QT_TR_NOOP("周期"), period_);
  // Connected after the entries are filled, so that the box selecting its first entry by itself
  // doesn't send periodChanged. Later changes from code, as in restoreChoices(), do send it.
  connect(period_, &QComboBox::currentIndexChanged, this, &ConnectionBar::periodChanged);
  h->addStretch(1);
  h = new QHBoxLayout;
  rows->addLayout(h);
  connect_ = new QPushButton(this);
  connect_->setObjectName("connect");
  connect(connect_, &QPushButton::clicked, this, &ConnectionBar::connectClicked);
  h->addWidget(connect_);
  disconnect_ = new QPushButton(this);
  disconnect_->setObjectName("disconnect");
  connect(disconnect_, &QPushButton::clicked, this, &ConnectionBar::disconnectClicked);
  h->addWidget(disconnect_);
  listenOnly_ = new QCheckBox(this);
  listenOnly_->setObjectName("listenOnly");
  h->addWidget(listenOnly_);
  autoFind_ = new QPushButton(this);
  autoFind_->setObjectName("autoFind");
  connect(autoFind_, &QPushButton::clicked, this, &ConnectionBar::autoFindClicked);
  h->addWidget(autoFind_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName("findProgress");
  progress_->setMaximumWidth(140);
  progress_->setVisible(false);
  h->addWidget(progress_);
  cancelFind_ = new QPushButton(this);
  cancelFind_->setObjectName("cancelFind");
  cancelFind_->setVisible(false);
  connect(cancelFind_, &QPushButton::clicked, this, &ConnectionBar::cancelSearchClicked);
  h->addWidget(cancelFind_);
  stateLabel_ = new ElidedLabel(this);
  stateLabel_->say([] { return stateText(LinkState::Closed); });
  stateLabel_->setObjectName("linkState");
  h->addWidget(stateLabel_, 1);
  // Has to come last: it dereferences nearly every widget pointer set above.
  retranslate();
}

void ConnectionBar::changeEvent(QEvent* e) {
  QGroupBox::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  retranslate();
  refillPorts();  // "(无权打开)"
}

// Sets every fixed text in the current language, for the constructor and for changeEvent(). The
// state line is absent on purpose: it keeps the functions that make its words and renews itself on
// the same event.
void ConnectionBar::retranslate() {
  setTitle(tr("连接"));
  for (const auto& [label, text] : labels_) label->setText(tr(text));
  for (int i = 0; i < parity_->count(); ++i) parity_->setItemText(i, tr(kParities[i]));
  period_->setItemText(0, tr(kPeriodTexts[0]));
  station_->setToolTip(tr("需要监视的设备的站地址"));
  port_->lineEdit()->setPlaceholderText(tr("或输入 mbtcp://主机:端口"));
  port_->lineEdit()->setToolTip(tr("选择串口, 或输入网络端口: mbtcp://主机:端口 (Modbus TCP 网关) 或 tcp://主机:端口 (串口服务器)"));
  stations_->setPlaceholderText(tr("如 1,5,9 或 1-16"));
  stations_->setToolTip(tr("轮询多个站: 站地址列表; 留空则只轮询上面的站地址"));
  scanStations_->setText(tr("扫描站点"));
  scanStations_->setToolTip(tr("在所选串口和速率下查找应答的站地址 1~247"));
  connect_->setText(tr("连接"));
  listenOnly_->setText(tr("只监听"));
  listenOnly_->setToolTip(tr("不发送任何数据, 只显示另一个主站 (如可编程控制器) 读到的温度"));
  disconnect_->setText(tr("断开"));
  autoFind_->setText(tr("自动查找"));
  autoFind_->setToolTip(tr("在 COM1~COM16 上查找模块的速率，再查找该速率下的站地址"));
  cancelFind_->setText(tr("取消"));
}

// Builds the whole table anew and swaps it in, so an entry deleted from the settings disappears
// too. Empty settings count as no entry.
void ConnectionBar::syncPortTable() {
  std::map<int, std::string> entries;
  for (int n = platform::PortResolver::kFirstPort; n <= platform::PortResolver::kLastPort; ++n) {
    const QString e = s_.settings.get(s_.appName, QStringLiteral("Ports"), QStringLiteral("COM%1").arg(n), QString());
    if (!e.isEmpty()) entries[n] = e.toStdString();
  }
  if (typed_) {
    // Searches downwards from the highest number for one without an entry: when the two highest
    // are taken, the typed address gets the third highest. The number can therefore change between
    // calls when the settings do, so typedPort_ should be read after a sync.
    typedPort_ = platform::PortResolver::kLastPort;
    while (typedPort_ > platform::PortResolver::kFirstPort && entries.count(typedPort_)) --typedPort_;
    entries[typedPort_] = *typed_;
  }
  ports_.replace(std::move(entries));
}

QString ConnectionBar::portText(const platform::PortMapping& m, bool denied) const {
  // As qv64k-cli ports names them: the number and the device it stands for.
  QString t = QStringLiteral("COM%1 — %2").arg(m.port).arg(QString::fromStdString(m.device));
  if (denied) t = tr("%1 (无权打开)").arg(t);
  return t;
}

// Rebuilds the list from the port table and the system's devices while keeping the user's choice.
// Each entry holds its port number as data, and the choice is found again by that number, since
// its position may have moved.
void ConnectionBar::refillPorts() {
  const QVariant keep = port_->currentData();
  // clear() empties the edit field as well, so a typed network address is set aside here and put
  // back at the end. Other typed text isn't kept.
  const QString typedText = platform::looksLikeNetAddress(port_->currentText().trimmed().toStdString())
                                ? port_->currentText()
                                : QString();
  // Emptying and refilling moves the current index several times; listeners should not take that
  // for a choice by the user.
  const QSignalBlocker quiet(port_);
  port_->clear();
  std::set<std::string> denied;
  // Matched by device and not by number, as the device is what could not be opened.
  for (const platform::PortMapping& m : serial_.deniedDevices()) denied.insert(m.device);
  int widest = 0;
  for (const platform::PortMapping& m : platform::listSystemPorts(ports_, s_.devDir)) {
    const bool no = denied.count(m.device) > 0;
    port_->addItem(portText(m, no), m.port);
    const int i = port_->count() - 1;
    port_->setItemData(i, no ? tr("无权打开 %1 (请将用户加入 dialout 组)").arg(QString::fromStdString(m.device))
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
  // Comes after the selection is restored, because setCurrentIndex() overwrites the edit field.
  if (!typedText.isEmpty()) port_->setEditText(typedText);
}

// Reads the saved choices back, with a default for each value that is missing or no longer fits,
// so that an edited settings file can't put a field out of range.
void ConnectionBar::restoreChoices() {
  auto get = [&](const char* key, const QString& dflt) { return s_.settings.get(s_.appName, kSettingsSection, key, dflt); };
  bool ok = false;
  const QString portChoice = get("Port", "");
  // The saved value is either a number, such as "3", or a network address, which fails the
  // conversion and goes to the second branch. A number no longer in the list leaves the selection
  // as it is.
  const int port = portChoice.toInt(&ok);
  if (ok) {
    const int i = port_->findData(port);
    if (i >= 0) port_->setCurrentIndex(i);
  } else if (platform::looksLikeNetAddress(portChoice.toStdString())) {
    // Only the text is restored. typed_ stays unset until chosenPort() has parsed it.
    port_->setEditText(portChoice);
  }
  // For boxes stored by position. With two stop bit entries, a saved "7" or "x" gives the default,
  // while "1" selects the second entry.
  auto index = [&](QComboBox* c, const char* key, int dflt) {
    bool good = false;
    const int i = get(key, QString::number(dflt)).toInt(&good);
    c->setCurrentIndex(good && i >= 0 && i < c->count() ? i : dflt);
  };
  // The speed is stored as its text, not its position. A saved "14400" isn't in kBauds, so 9600 is
  // taken instead.
  const int baudIndex = baud_->findText(get("Baud", "9600"));
  baud_->setCurrentIndex(baudIndex >= 0 ? baudIndex : baud_->findText("9600"));
  index(parity_, "Parity", 0);
  index(stopBits_, "StopBits", 0);
  index(period_, "Period", 2);
  const int st = get("Station", "1").toInt(&ok);
  station_->setValue(ok && st >= module::kStationMin && st <= module::kStationMax ? st : 1);
  stations_->setText(get("Stations", ""));
}

// Stores the typed address that chosenPort() last accepted, not the raw text of the box. With
// neither an address nor a selected entry, the saved port is left untouched.
void ConnectionBar::saveChoices() {
  auto put = [&](const char* key, const QString& v) { s_.settings.save(s_.appName, kSettingsSection, key, v); };
  if (typed_)
    put("Port", q(*typed_));
  else if (port_->currentIndex() >= 0)
    put("Port", QString::number(port_->currentData().toInt()));
  put("Baud", baud_->currentText());
  put("Parity", QString::number(parity_->currentIndex()));
  put("StopBits", QString::number(stopBits_->currentIndex()));
  put("Station", QString::number(station_->value()));
  put("Period", QString::number(period_->currentIndex()));
  // Only once a list was given: a file of a single-station user stays as it was.
  const QString list = stations_->text().trimmed();
  // The second condition covers a list that was saved before and has since been cleared: the empty
  // text must replace it, or restoreChoices() would bring the old list back.
  if (!list.isEmpty() || !s_.settings.get(s_.appName, kSettingsSection, "Stations", QString()).isEmpty())
    put("Stations", list);
}

int ConnectionBar::periodMs() const {
  const int i = period_->currentIndex();
  // No selection gives index -1, which must not reach the array; one second is used then.
  return i >= 0 ? kPeriodsMs[i] : 1000;
}

// followLine() is the reverse of this mapping, so the two have to be changed together.
modbus::LineSettings ConnectionBar::chosenLine() const {
  modbus::LineSettings line;
  line.baud = baud_->currentText().toInt();
  line.parity = static_cast<modbus::Parity>(parity_->currentIndex());
  // Position 0 stands for one stop bit and position 1 for two.
  line.stopBits = stopBits_->currentIndex() == 1 ? 2 : 1;
  return line;
}

QString ConnectionBar::portName(int port) const {
  // typedPort_ keeps its last value after typed_ is reset, so it only counts while an address is
  // set.
  if (typed_ && port == typedPort_) return q(*typed_);
  return QStringLiteral("COM%1").arg(port);
}

// Not a plain getter: it updates typed_, the port table, the selection and, on failure, the state
// line. The text in the box decides before the selected entry does, since the user may have typed
// over it.
std::optional<int> ConnectionBar::chosenPort() {
  const QString text = port_->currentText().trimmed();
  if (platform::looksLikeNetAddress(text.toStdString())) {
    std::string error;
    const auto address = platform::parseNetAddress(text.toStdString(), error);
    if (!address) {
      say([error] { return tr("网络端口有误: %1").arg(q(error)); });
      return std::nullopt;
    }
    // Set before the sync, which is what gives the address its number in the table; typedPort_ is
    // valid only afterwards.
    typed_ = address->text();
    syncPortTable();
    return typedPort_;
  }
  // An ordinary port is wanted now, so the sync drops the earlier address from the table and frees
  // its number.
  typed_.reset();
  syncPortTable();
  // An empty box may only mean that the list was never filled or that no device was present then,
  // so look once more before giving up.
  if (text.isEmpty() && port_->currentIndex() < 0) refillPorts();
  int i = text.isEmpty() ? port_->currentIndex() : port_->findText(text);
  // "COM3" typed by hand: the listed port of that number.
  if (i < 0 && text.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive)) {
    // Entries read "COM3 — device", so a bare "COM3" or "com3" finds no text match. The part after
    // the prefix, 3, is looked up in the entries' data instead.
    bool ok = false;
    const int n = text.mid(3).toInt(&ok);
    if (ok) i = port_->findData(n);
  }
  if (i < 0) {
    if (text.isEmpty())
      say([] { return tr("没有可用的串口"); });
    else
      say([text] { return tr("没有串口“%1”: 请从列表中选择, 或输入 mbtcp://主机:端口 或 tcp://主机:端口").arg(text); });
    return std::nullopt;
  }
  // Replaces a short form such as "com3" with the full entry, so the box shows which port was
  // taken.
  port_->setCurrentIndex(i);
  return port_->itemData(i).toInt();
}

// Settles the port first, then the stations; the first failure has already been put on the state
// line when this returns empty. With a blank station list, r.stations keeps its default and
// r.station alone names the target.
std::optional<LinkRequest> ConnectionBar::request() {
  const std::optional<int> port = chosenPort();
  if (!port) return std::nullopt;
  LinkRequest r;
  r.port = *port;
  r.line = chosenLine();
  r.station = static_cast<uint8_t>(station_->value());
  r.periodMs = periodMs();
  r.listenOnly = listenOnly_->isChecked();
  if (!stations_->text().trimmed().isEmpty()) {
    std::string error;
    const auto list = module::parseStationList(stations_->text().toStdString(), error);
    if (!list) {
      say([text = stations_->text()] { return tr("站点列表有误: “%1” (站地址 1~247, 如 1,5,9 或 1-16)").arg(text); });
      return std::nullopt;
    }
    // With the list 1,5,9 and station 5, r.station stays 5; with station 3, which the list lacks,
    // it becomes 1. The station field itself isn't changed.
    r.stations = *list;
    // The live view starts on the chosen station when it is polled.
    if (std::find(r.stations.begin(), r.stations.end(), r.station) == r.stations.end())
      r.station = static_cast<uint8_t>(r.stations.front());
  }
  return r;
}

// Has the same side effects as request(), through chosenPort(), but ignores the station fields,
// since the stations are what the scan is to find.
std::optional<std::pair<int, modbus::LineSettings>> ConnectionBar::scanTarget() {
  const std::optional<int> port = chosenPort();
  if (!port) return std::nullopt;
  return std::pair{*port, chosenLine()};
}

// The line's fields are locked both while connected and while searching, so they keep matching the
// line in use. The period is left out of the list and can be changed at any time. Automatic search
// stays available while connected, and only a running search disables it.
void ConnectionBar::setConnectedUi(bool connected, bool scanning) {
  for (QWidget* w : std::initializer_list<QWidget*>{port_, baud_, parity_, stopBits_, station_, stations_,
                                                    scanStations_, listenOnly_})
    w->setEnabled(!connected && !scanning);
  connect_->setEnabled(!connected && !scanning);
  disconnect_->setEnabled(connected);
  autoFind_->setEnabled(!scanning);
}

void ConnectionBar::showSearching(bool on) {
  if (on) {
    // A range of 0 to 0 would make Qt show a busy animation; 0 to 1 shows an empty bar until the
    // first progress arrives.
    progress_->setRange(0, 1);
    progress_->setValue(0);
  }
  progress_->setVisible(on);
  cancelFind_->setVisible(on);
}

void ConnectionBar::showSearchProgress(int done, int total, const ScanSpot& at) {
  progress_->setRange(0, total);
  progress_->setValue(done);
  // Port 0 means there is no place to name: the bar moves on, and the state line keeps its words.
  if (at.port == 0) return;
  say([at] {
    return at.station ? tr("正在查找: COM%1 %2 站 %3").arg(at.port).arg(at.baud).arg(at.station)
                      : tr("正在查找: COM%1 %2").arg(at.port).arg(at.baud);
  });
}

// Cancelling is checked first, so it is reported as such whatever else the result holds. After
// that, a failed station scan means its one port did not open, while a failed automatic search
// means no module was found.
std::optional<Words> ConnectionBar::takeSearchResult(const ScanResult& r, bool stationScan) {
  if (r.cancelled) {
    say([] { return tr("自动查找已取消"); });
    return std::nullopt;
  }
  if (!r.found && stationScan) {
    say([port = r.port] { return tr("无法打开 COM%1").arg(port); });
    return std::nullopt;
  }
  if (!r.found) {
    say([] { return tr("未找到模块 (COM1~COM16)"); });
    return std::nullopt;
  }
  refillPorts();
  int i = port_->findData(r.port);
  // A port found by the search may be missing from the refilled list. A bare entry is added for
  // it, so that the selection and the later lookup by number still work.
  if (i < 0) {
    port_->addItem(QStringLiteral("COM%1").arg(r.port), r.port);
    i = port_->count() - 1;
  }
  port_->setCurrentIndex(i);
  baud_->setCurrentText(QString::number(r.baud));
  // The result carries a speed but no parity or stop bits, so both boxes go back to their first
  // entries: no parity, one stop bit.
  parity_->setCurrentIndex(0);
  stopBits_->setCurrentIndex(0);
  QStringList st;
  for (int s : r.stations) st << QString::number(s);
  if (!r.stations.empty()) station_->setValue(r.stations.front());
  // Several stations answer: all of them are polled unless the user says otherwise.
  if (r.stations.size() > 1 || stationScan) stations_->setText(q(module::stationListText(r.stations)));
  // The values are captured, not the finished text, so the sentence can be made again in another
  // language.
  const Words found = [port = r.port, baud = r.baud, st = st.join(", ")] {
    return st.isEmpty() ? tr("找到: COM%1, %2 bit/s (未找到站地址)").arg(port).arg(baud)
                        : tr("找到: COM%1, %2 bit/s, 站地址 %3").arg(port).arg(baud).arg(st);
  };
  say(found);
  // The port and speed found are already in the fields, but without a station there is nothing to
  // connect to, so the caller gets no text.
  if (r.stations.empty()) return std::nullopt;
  return found;
}

// In listen-only mode the problem is left out and silence isn't shown in red: hearing nothing yet
// is normal when another master does the asking.
void ConnectionBar::showState(LinkState s, const std::optional<modbus::Error>& problem) {
  QString color = "black";
  if (s == LinkState::Polling) color = "darkgreen";
  if (s == LinkState::NoAnswer || s == LinkState::PortLost) color = "red";
  stateLabel_->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: bold; }").arg(color));
  // A listened line is not polled: say what it is doing instead.
  if (listenOnly_->isChecked() && (s == LinkState::Polling || s == LinkState::NoAnswer)) {
    if (s == LinkState::NoAnswer) stateLabel_->setStyleSheet(QStringLiteral("QLabel { color: black; font-weight: bold; }"));
    stateLabel_->say([s] { return s == LinkState::Polling ? tr("正在监听") : tr("正在监听, 尚未听到温度读取"); });
    return;
  }
  if (!problem) {
    stateLabel_->say([s] { return stateText(s); });
    return;
  }
  // Both texts go into one arg() call, so a "%1" inside the first can't be taken for a
  // placeholder. The tip repeats the problem alone; when the line is cut short, the full text
  // takes the tip's place.
  stateLabel_->say([s, problem] { return tr("%1: %2").arg(stateText(s), describeShown(*problem)); },
                   [problem] { return describeShown(*problem); });
}

void ConnectionBar::say(Words words) { stateLabel_->say(std::move(words)); }

// A speed that isn't in the list leaves the speed box unchanged, and the spin box clamps the
// station to its range. Signals aren't blocked here.
void ConnectionBar::followLine(const modbus::LineSettings& line, uint8_t station) {
  baud_->setCurrentText(QString::number(line.baud));
  parity_->setCurrentIndex(static_cast<int>(line.parity));
  stopBits_->setCurrentIndex(line.stopBits == 2 ? 1 : 0);
  station_->setValue(station);
}

void ConnectionBar::setStation(int station) { station_->setValue(station); }

void ConnectionBar::setStationList(const std::vector<int>& stations) {
  stations_->setText(q(module::stationListText(stations)));
}

}  // namespace monitor
