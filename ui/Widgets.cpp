#include "ui/Widgets.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QFontMetrics>
#include <QPainter>

#include "ui/Fonts.h"

namespace ui {

void CaptionFrame::setCaptionColour(const QColor& c) {
  captionColour_ = c;
  update();
}

// Drawn by hand: an etched border whose top runs through the middle of the
// caption, so that children placed by twips sit inside the border as laid out.
void CaptionFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics fm(font());
  const int top = fm.height() / 2;
  const QRect box = rect().adjusted(0, top, -1, -1);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(box.adjusted(0, 0, -1, -1));
  p.setPen(palette().color(QPalette::Light));
  p.drawRect(box.adjusted(1, 1, 0, 0));
  if (title().isEmpty()) return;
  const QRect caption(kCaptionIndent, 0, fm.horizontalAdvance(title()) + 2 * kCaptionPad, fm.height());
  p.fillRect(caption, palette().color(QPalette::Window));
  const QColor colour = captionColour_.isValid() && isEnabled()
                            ? captionColour_
                            : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                              QPalette::WindowText);
  p.setPen(colour);
  p.drawText(caption, Qt::AlignCenter, title());
}

QRect PixelRect(const ControlSpec& s) {
  return QRect(TwipsToPixels(s.left), TwipsToPixels(s.top), TwipsToPixels(s.width),
               TwipsToPixels(s.height));
}

namespace {

QWidget* Make(const ControlSpec& s, QWidget* parent) {
  const QString text = s.text ? QString::fromUtf8(s.text) : QString();
  switch (s.kind) {
    case Kind::Label: {
      auto* l = new QLabel(text, parent);
      l->setAlignment(Qt::AlignCenter);
      return l;
    }
    case Kind::Frame: {
      auto* f = new CaptionFrame(text, parent);
      if (s.flags & kHighlight) f->setCaptionColour(f->palette().color(QPalette::Highlight));
      return f;
    }
    case Kind::DropList:
    case Kind::DropCombo: {
      auto* c = new QComboBox(parent);
      const bool editable = s.kind == Kind::DropCombo;
      c->setEditable(editable);
      if (editable) c->setInsertPolicy(QComboBox::NoInsert);
      if (s.entries) c->addItems(QString::fromUtf8(s.entries).split('|'));
      // Adding entries selects the first one; the lists start with none.
      const QSignalBlocker block(c);
      c->setCurrentIndex(-1);
      if (editable) c->setEditText(text);
      return c;
    }
    case Kind::Button:
      return new QPushButton(text, parent);
    case Kind::TextBox: {
      auto* e = new QLineEdit(text, parent);
      e->setAlignment(Qt::AlignCenter);
      return e;
    }
    case Kind::Monitor: {
      auto* m = new QPlainTextEdit(parent);
      m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      m->setPlainText(text);  // "\r\n" becomes a block break
      return m;
    }
  }
  return nullptr;
}

}  // namespace

void BuildControls(QWidget* window, std::span<const ControlSpec> layout, ControlMap& out) {
  for (const ControlSpec& s : layout) {
    QWidget* parent = window;
    if (s.parent) {
      auto it = out.find(s.parent);
      if (it != out.end()) parent = it->second;
    }
    QWidget* w = Make(s, parent);
    w->setObjectName(QString::fromLatin1(s.name));
    if (s.points > 0) w->setFont(UiFont(s.points, s.bold));
    w->setGeometry(PixelRect(s));
    if (s.tooltip) w->setToolTip(QString::fromUtf8(s.tooltip));
    if (s.flags & kPureBlue) {
      QPalette pal = w->palette();
      pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
      w->setPalette(pal);
    }
    if (s.flags & kOnTop) w->raise();
    if (s.flags & kHidden) w->hide();
    out.emplace(s.name, w);
  }
}

namespace {

// Puts the middle of the window's frame (title bar and borders included) on
// the middle of the screen. Before a window manager has framed the window the
// frame is the client area.
void MoveFrameToCentre(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  const QSize frame = w->frameGeometry().size();
  // A top-level window's position is that of its frame.
  w->move(avail.x() + (avail.width() - frame.width()) / 2, avail.y() + (avail.height() - frame.height()) / 2);
}

// A window manager puts its frame around a window only once it is shown, so
// the frame's size is known only then: centre once more as soon as it is.
class CentreWhenFramed final : public QObject {
 public:
  explicit CentreWhenFramed(QWidget* w) : QObject(w) { w->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* w = static_cast<QWidget*>(watched);
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Paint:
      case QEvent::WindowActivate:
        if (w->isVisible() && w->frameGeometry().size() != w->size()) {
          w->removeEventFilter(this);
          // Not from inside the toolkit's own geometry update, which would
          // put the old place back.
          QMetaObject::invokeMethod(w, [w] { MoveFrameToCentre(w); }, Qt::QueuedConnection);
          deleteLater();
        }
        break;
      case QEvent::Hide:
        w->removeEventFilter(this);
        deleteLater();
        break;
      default:
        break;
    }
    return false;
  }
};

}  // namespace

void CentreOnScreen(QWidget* w) {
  MoveFrameToCentre(w);
  if (!w->isVisible() && !(w->windowFlags() & Qt::FramelessWindowHint)) new CentreWhenFramed(w);
}

}  // namespace ui
