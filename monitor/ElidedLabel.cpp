#include "monitor/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

namespace monitor {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  relayout();
}

void ElidedLabel::setExtraTip(const QString& tip) {
  if (tip == extraTip_) return;
  extraTip_ = tip;
  relayout();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  const QMargins m = contentsMargins();
  return {fm.averageCharWidth() * 12 + m.left() + m.right(), fm.height() + m.top() + m.bottom() + 2};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize s = sizeHint();
  return {QFontMetrics(font()).averageCharWidth() * 4, s.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Qt::Alignment a = alignment();
  style()->drawItemText(&p, contentsRect(), static_cast<int>(a) | Qt::TextSingleLine, palette(), isEnabled(), shown_,
                        foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  relayout();
}

void ElidedLabel::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
    updateGeometry();  // the height follows the font
    relayout();
  }
}

void ElidedLabel::relayout() {
  const QFontMetrics fm = fontMetrics();
  const int room = std::max(0, contentsRect().width());
  // Most texts fit: measuring once is cheaper than eliding.
  const QString shown = fm.horizontalAdvance(full_) <= room ? full_ : fm.elidedText(full_, mode_, room);
  if (shown != shown_) {
    shown_ = shown;
    update();
  }
  const QString tip = shown_ != full_ ? full_ : extraTip_;
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace monitor
