#include "ui/frmSplash.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "ui/Art.h"
#include "ui/Branding.h"
#include "ui/Fonts.h"
#include "ui/MainLayout.h"
#include "ui/ModOpenFile.h"

namespace ui {

void LinkLabel::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  emit moved();
}

void LinkLabel::mousePressEvent(QMouseEvent* e) { e->accept(); }

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

void CopyrightFrame::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  emit moved();
}

void CopyrightFrame::mousePressEvent(QMouseEvent* e) { e->accept(); }
void CopyrightFrame::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

namespace {

// The splash layout's frame is a CopyrightFrame and its address a LinkLabel,
// so they are made here rather than by BuildControls.
void BuildSplash(QWidget* window, ControlMap& out, CopyrightFrame*& frame, LinkLabel*& url) {
  for (const ControlSpec& s : SplashLayout()) {
    QWidget* w = nullptr;
    const std::string_view name = s.name;
    if (name == "Frame1") {
      frame = new CopyrightFrame(QString::fromUtf8(s.text), window);
      w = frame;
    } else if (name == "labURL") {
      url = new LinkLabel(out.at("Frame1"));
      url->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      w = url;
    } else {
      auto* l = new QLabel(out.at("Frame1"));
      l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      w = l;
    }
    w->setObjectName(QString::fromLatin1(s.name));
    if (s.points > 0) w->setFont(UiFont(s.points, s.bold));
    w->setGeometry(PixelRect(s));
    out.emplace(s.name, w);
  }
}

}  // namespace

frmSplash::frmSplash(Services& services, SplashState& state, std::function<void()> showMain,
                     QWidget* parent)
    // Tool: no taskbar button; frameless: no border, no title bar.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      svc_(services),
      state_(state),
      showMain_(std::move(showMain)),
      Timer1_(services.makeTimer()),
      art_(SplashArt()) {
  setObjectName(QStringLiteral("frmSplash"));
  setWindowTitle(QStringLiteral("Form1"));
  setWindowIcon(ProgramIcon());
  setFont(UiFont(9));
  setFixedSize(TwipsToPixels(kSplashClientWidthTwips), TwipsToPixels(kSplashClientHeightTwips));
  CopyrightFrame* frame = nullptr;
  BuildSplash(this, controls_, frame, labURL_);
  frame->setMouseTracking(true);
  labURL_->setMouseTracking(true);
  // Moves and clicks over Label1 change nothing and reach neither the frame
  // nor the picture.
  control("Label1")->setAttribute(Qt::WA_NoMousePropagation);
  connect(frame, &CopyrightFrame::moved, this, &frmSplash::Frame1_MouseMove);
  connect(labURL_, &LinkLabel::moved, this, &frmSplash::labURL_MouseMove);
  connect(labURL_, &LinkLabel::clicked, this, &frmSplash::labURL_Click);
  Timer1_->setEnabled(false);
  Timer1_->setInterval(100);
  connect(Timer1_.get(), &platform::WindowTimer::tick, this, &frmSplash::Timer1_Timer);
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &frmSplash::FocusWindowChanged);
  Form_Load();
}

frmSplash::~frmSplash() { Timer1_->setEnabled(false); }

QWidget* frmSplash::control(std::string_view name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

void frmSplash::Form_Load() {
  static_cast<QLabel*>(control("Label1"))->setText(branding::SplashCaption());
  labURL_->setText(branding::kMakerAddress);
  labURL_->adjustSize();  // sizes itself to its text, keeping its left and top
}

void frmSplash::Form_Activate() {
  if (closed_) return;
  Timer1_->setEnabled(state_.AllowSplashTimer);
}

void frmSplash::Timer1_Timer() {
  ++state_.SplashTicks;
  if (state_.SplashTicks == 15) {
    state_.AllowSplashTimer = false;
    handingOver_ = true;
    inHandOverWork_ = true;
    if (showMain_) showMain_();
    inHandOverWork_ = false;
  }
  if (state_.SplashTicks == 20) {
    Timer1_->setEnabled(false);
    state_.SplashTicks = 0;
    close();
  }
}

void frmSplash::Form_Click() {
  Timer1_->setEnabled(false);
  close();
}

void frmSplash::labURL_Click() {
  ModOpenFile::ShellOpen(svc_.shell, labURL_->text(), QString(), ModOpenFile::SW_SHOWNOACTIVATE);
}

void frmSplash::labURL_MouseMove() {
  QPalette pal = labURL_->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
  labURL_->setPalette(pal);
}

void frmSplash::Frame1_MouseMove() {
  QPalette pal = labURL_->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 0, 0));
  labURL_->setPalette(pal);
}

void frmSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, art_);
}

void frmSplash::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
  e->accept();
}

void frmSplash::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  e->accept();
  if (click) Form_Click();
}

void frmSplash::changeEvent(QEvent* e) {
  // The window manager gives the focus back to the splash when the box of the
  // hand-over ("未发现串口!") closes; that activation is not the user's and
  // must not hold the splash for good.
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && !handingOver_) Form_Activate();
  QWidget::changeEvent(e);
}

void frmSplash::FocusWindowChanged(QWindow* now) {
  // The hand-over ends once another window (the main window, as a rule) has
  // taken the focus after the 15th tick's work; from then on an activation
  // of the splash is the user's.
  if (handingOver_ && !inHandOverWork_ && now && now != windowHandle()) handingOver_ = false;
}

void frmSplash::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Being shown is the first activation; a window manager that withholds the
  // focus must not leave the splash waiting for ever.
  if (!shownOnce_) {
    shownOnce_ = true;
    Form_Activate();
  }
}

void frmSplash::closeEvent(QCloseEvent* e) {
  e->accept();
  if (closed_) return;
  closed_ = true;
  Timer1_->setEnabled(false);
  emit closed();
}

}  // namespace ui
