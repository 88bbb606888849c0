/*
 * Runs the main window: it builds the controls from the layout table, connects their events, and
 * links them to the serial port object, the request cycle and the auto-find front end. The
 * constructor makes only widgets and stopped timers; Form_Load creates the three working objects,
 * and Form_Unload takes them down again, each at most once. Handlers can run outside that span, so
 * they test the pointers first. The working objects receive this window as their host, and its
 * controls are read and written by name through the accessors at the end.
 */
#include "ui/frmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <algorithm>
#include <string>

#include "ui/Art.h"
#include "ui/Branding.h"
#include "ui/Fonts.h"
#include "ui/MainLayout.h"

namespace ui {

namespace {
// Saving and loading share these names; changing one makes existing saved choices read as absent.
const QString kSection = QStringLiteral("Config");
const QString kPortKey = QStringLiteral("ComPort");
const QString kSpeedKey = QStringLiteral("Baudrate");

// The entry of a drop-down combo that its text names, read as the user reads
// it: blanks around it ignored, letters in any case; -1 when it names none.
// Typing leaves Qt's current index where the last pick put it, so the index
// alone would write an entry that the box no longer shows.
int EntryNamedByText(const QComboBox* c) {
  // For example, " k " names the entry "K", while "PT10" names nothing, since the whole text has
  // to match.
  const QString typed = c->currentText().trimmed();
  if (typed.isEmpty()) return -1;
  for (int i = 0; i < c->count(); ++i)
    if (c->itemText(i).compare(typed, Qt::CaseInsensitive) == 0) return i;
  return -1;
}
}  // namespace

// Accepts digits only, so an empty text, "-1" or "3x" counts as absent. "007" gives 7, and "0"
// keeps its last digit. A number too long for an int becomes INT32_MAX, which callers then reject
// as beyond the list.
std::optional<int> ParseStoredPosition(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  for (QChar c : text)
    if (c < '0' || c > '9') return std::nullopt;
  qsizetype first = 0;
  while (first + 1 < text.size() && text[first] == '0') ++first;
  // More than nine digits lies beyond every list.
  if (text.size() - first > 9) return INT32_MAX;
  return text.mid(first).toInt();
}

frmMain::frmMain(Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      svc_(services),
      timerPCComm_(services.makeTimer()),
      Timer1_(services.makeTimer()),
      autoFindTimer_(services.makeTimer()) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(branding::MainCaption());
  setWindowIcon(ProgramIcon());
  setFont(UiFont(kMainFontPoints));
  setFixedSize(TwipsToPixels(kMainClientWidthTwips), TwipsToPixels(kMainClientHeightTwips));
  // The controls must exist before WireEvents looks them up by name.
  BuildControls(this, MainLayout(), controls_);
  Timer1_->setEnabled(false);
  Timer1_->setInterval(300);
  WireEvents();
}

// After a normal close this does nothing, as closeEvent has already unloaded the window.
frmMain::~frmMain() { Form_Unload(); }

void frmMain::WireEvents() {
  connect(control<QPushButton>("cmdOpenPort"), &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
  connect(control<QPushButton>("cmdClosePort"), &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
  connect(control<QPushButton>("Command23"), &QPushButton::clicked, this, &frmMain::Command23_Click);
  connect(control<QPushButton>("Command1"), &QPushButton::clicked, this, [this] {
    if (autoFind_) autoFind_->Command1_Click();
  });
  for (std::string_view name : protocol::ButtonNames()) {
    // Names without a push button in the layout are skipped.
    auto* b = control<QPushButton>(name);
    if (!b) continue;
    // The name is copied into the handler because a view need not outlive the loop. Typed text is
    // settled before the request starts, so the request sees the entry that the box shows.
    connect(b, &QPushButton::clicked, this, [this, n = std::string(name)] {
      CommitTypedEntries();
      if (cycle_) cycle_->PressButton(n);
    });
  }
  for (const auto& [name, w] : controls_) {
    auto* c = qobject_cast<QComboBox*>(w);
    if (c && c->isEditable())
      connect(c->lineEdit(), &QLineEdit::editingFinished, this, [this, c] { CommitTypedEntry(c); });
  }
  // bt: Click (a pick or a choice by code), Change (typed text) and Validate
  // (losing the focus) all run the bus-speed rule.
  auto* bt = control<QComboBox>("bt");
  connect(bt, &QComboBox::currentIndexChanged, this, [this] {
    if (cycle_) cycle_->BusSpeedEvent();
  });
  connect(bt, &QComboBox::editTextChanged, this, [this] {
    if (cycle_) cycle_->BusSpeedEvent();
  });
  bt->installEventFilter(this);
}

// Only watches: the event goes on to the base class, so the focus change proceeds as usual.
bool frmMain::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusOut && watched == control("bt") && cycle_) cycle_->BusSpeedEvent();
  return QWidget::eventFilter(watched, e);
}

std::optional<int> frmMain::StoredPosition(const QString& key) {
  return ParseStoredPosition(svc_.settings.get(svc_.appName, kSection, key, QStringLiteral("0")));
}

// Startup calls this before showing the window. The order matters: the port object must exist
// before the request cycle is built on it, and the cycle must exist before anything can be written
// to the monitor.
void frmMain::Form_Load() {
  if (loaded_) return;
  loaded_ = true;
  // 1.
  AllowMonitor_ = true;
  // 2. The auto-find engine comes first, idle; then the port object.
  autodetect::AutoFindHost& host = *this;
  autoFind_ = std::make_unique<autodetect::AutoFindFrontEnd>(*this, host, svc_.pump, *autoFindTimer_);
  autoFind_->CreateIdleEngine();
  oComm_ = std::make_unique<cComm>(svc_.serial, svc_.ticks);
  autoFind_->SetComm(oComm_.get());
  cycle_ = std::make_unique<protocol::RequestCycle>(*this, svc_.boxes, svc_.appName, *oComm_, *Timer1_);
  cycle_->AllowMonitor = AllowMonitor_;
  // 3.
  setListIndex("StopBit", 0);
  setListIndex("Parity", 0);
  // 4., 5.
  oComm_->InitObject(timerPCComm_.get());
  SetButtonState();
  // 6., 7.
  std::vector<int32_t> ports;
  const int32_t count = oComm_->GetComPortList(ports);
  ReportDeniedPorts(ports, count);
  if (count <= 0) {
    svc_.boxes.show(QStringLiteral("未发现串口!"), QStringLiteral("警告"), platform::MessageIcon::Information);
  } else {
    auto* combo = control<QComboBox>("ComboPort");
    {
      // Filling the list selects its first entry for a moment; no change signal should leave the
      // combo for that.
      const QSignalBlocker block(combo);
      combo->clear();
      const int n = std::min<int>(count, static_cast<int>(ports.size()));
      for (int i = 0; i < n; ++i) combo->addItem(QStringLiteral("COM") + QString::number(ports[i]));
      combo->setCurrentIndex(-1);
    }
    // The stored number is a place in the list, not a port number: with COM3 and COM7 present, 1
    // means COM7. An absent value picks the first port, but one beyond the list picks none.
    const int pos = StoredPosition(kPortKey).value_or(0);
    setListIndex("ComboPort", pos < combo->count() ? pos : -1);
  }
  // 8. A position that is junk or beyond the list counts as absent (0).
  int speedPos = StoredPosition(kSpeedKey).value_or(0);
  if (speedPos >= listCount("Combt")) speedPos = 0;
  setListIndex("Combt", speedPos);
}

void frmMain::ReportDeniedPorts(const std::vector<int32_t>& ports, int32_t count) {
  // A device that this user may not open is left out of the list like a
  // missing one; without a word the user would look for hardware.
  if (!svc_.deniedPorts) return;
  // The count is clamped to the vector's size, so a negative count compares against an empty range
  // and reports each denied device.
  const auto listedEnd = ports.begin() + std::clamp<int32_t>(count, 0, static_cast<int32_t>(ports.size()));
  for (const platform::PortMapping& m : svc_.deniedPorts()) {
    if (std::find(ports.begin(), listedEnd, m.port) != listedEnd) continue;  // it opened all the same
    AppendMonitor(QStringLiteral("无权打开 %1 (请将用户加入 dialout 组)").arg(QString::fromStdString(m.device)));
  }
}

// The port is closed first, while its timer and the other objects still exist. The front end and
// the cycle were both handed the port object, so they are destroyed before it. The signal comes
// last and tells Startup that this window is gone.
void frmMain::Form_Unload() {
  if (!loaded_ || unloaded_) return;
  unloaded_ = true;
  if (oComm_) oComm_->CloseComm();
  if (autoFind_) autoFind_->ReleaseEngine();
  autoFind_.reset();
  cycle_.reset();
  oComm_.reset();
  timerPCComm_->setEnabled(false);
  Timer1_->setEnabled(false);
  autoFindTimer_->setEnabled(false);
  emit unloaded();
}

void frmMain::closeEvent(QCloseEvent* e) {
  Form_Unload();
  e->accept();
}

// A port object that does not exist counts as closed.
void frmMain::SetButtonState() {
  const bool open = oComm_ && oComm_->PortOpen();
  setEnabled("ComboPort", !open);
  setEnabled("cmdOpenPort", !open);
  setEnabled("cmdClosePort", open);
}

void frmMain::cmdOpenPort_Click() {
  if (!oComm_) return;
  // With no port chosen the text is empty, and nothing is opened or saved.
  const QString port = text("ComboPort");
  if (port.isEmpty()) return;
  const int32_t portNo = port.mid(3).toInt();  // "COM12" -> 12
  const int32_t baud = text("Combt").toInt();
  // Stop bits and parity are passed as list positions: "1" is 0 and "2" is 1.
  oComm_->OpenComm(portNo, baud, listIndex("StopBit"), listIndex("Parity"));
  SetButtonState();
  // With no choice this saves "-1", which the next start reads as absent and treats as 0.
  svc_.settings.save(svc_.appName, kSection, kPortKey, QString::number(listIndex("ComboPort")));
  svc_.settings.save(svc_.appName, kSection, kSpeedKey, QString::number(listIndex("Combt")));
  for (const char* n : {"Command1", "Combt", "StopBit", "Parity"}) setEnabled(n, false);
}

void frmMain::cmdClosePort_Click() {
  if (!oComm_) return;
  oComm_->CloseComm();
  SetButtonState();
  for (const char* n : {"Command1", "Combt", "StopBit", "Parity"}) setEnabled(n, true);
}

// Brings index and text into line. Typing "k" selects position 2 and rewrites the text as "K".
void frmMain::CommitTypedEntry(QComboBox* c) {
  const int entry = EntryNamedByText(c);
  if (entry >= 0) {
    if (c->currentIndex() != entry) c->setCurrentIndex(entry);
    if (c->currentText() != c->itemText(entry)) c->setEditText(c->itemText(entry));
    return;
  }
  if (c->currentIndex() < 0) return;
  // Typed text that names no entry: nothing is chosen, and the text stays.
  const QString typed = c->currentText();
  // Clearing the index also empties the edit field, hence the copy taken before.
  c->setCurrentIndex(-1);
  c->setEditText(typed);
}

void frmMain::CommitTypedEntries() {
  for (const auto& [name, w] : controls_) {
    auto* c = qobject_cast<QComboBox*>(w);
    if (c && c->isEditable()) CommitTypedEntry(c);
  }
}

void frmMain::Command23_Click() { setText("txtMonitor", QStringLiteral(" ")); }

void frmMain::AppendMonitor(const QString& text) {
  if (cycle_) cycle_->AppendMonitor(text);
}

void frmMain::SetRequestKind(int32_t kind) {
  if (cycle_) cycle_->RequestKind = kind;
}

// ---- controls by name ----

QWidget* frmMain::control(std::string_view name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

QString frmMain::text(std::string_view name) const {
  QWidget* w = control(name);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    // The box keeps block breaks; the system wrote CR LF.
    QString t = m->toPlainText();
    t.replace(QChar('\n'), QStringLiteral("\r\n"));
    return t;
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

// An unknown name changes nothing, since each cast of a null pointer fails.
void frmMain::setText(std::string_view name, const QString& text) {
  QWidget* w = control(name);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(text);
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    m->setPlainText(text);
    m->moveCursor(QTextCursor::End);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->isEditable()) {
      c->setEditText(text);
    } else {
      // A plain drop-down keeps its current choice when the text is not one of its entries.
      const int i = c->findText(text, Qt::MatchExactly);
      if (i >= 0) c->setCurrentIndex(i);
    }
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
  } else if (auto* b = qobject_cast<QPushButton*>(w)) {
    b->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(text);
  }
}

void frmMain::appendText(std::string_view name, const QString& text) {
  QWidget* w = control(name);
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    // Append in place: resetting the whole text would cost time that grows
    // with the log.
    QTextCursor cur(m->document());
    cur.movePosition(QTextCursor::End);
    cur.insertText(text);
    m->moveCursor(QTextCursor::End);
    m->ensureCursorVisible();
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(e->text() + text);
  }
}

int frmMain::listIndex(std::string_view name) const {
  auto* c = qobject_cast<QComboBox*>(control(name));
  if (!c) return -1;
  // A drop-down combo counts as chosen only when its text is one of its entries.
  return c->isEditable() ? EntryNamedByText(c) : c->currentIndex();
}

// An index of -1 clears the choice; one outside the list is ignored.
void frmMain::setListIndex(std::string_view name, int index) {
  auto* c = qobject_cast<QComboBox*>(control(name));
  if (!c || index < -1 || index >= c->count()) return;
  c->setCurrentIndex(index);
}

int frmMain::listCount(std::string_view name) const {
  auto* c = qobject_cast<QComboBox*>(control(name));
  return c ? c->count() : 0;
}

QString frmMain::listItem(std::string_view name, int index) const {
  auto* c = qobject_cast<QComboBox*>(control(name));
  if (!c || index < 0 || index >= c->count()) return {};
  return c->itemText(index);
}

// Also false while the frame around the control is disabled, or when the name is unknown.
bool frmMain::isEnabled(std::string_view name) const {
  QWidget* w = control(name);
  return w && w->isEnabled();
}

void frmMain::setEnabled(std::string_view name, bool enabled) {
  if (QWidget* w = control(name)) w->setEnabled(enabled);
}

}  // namespace ui
