#include "monitor/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace monitor {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == full_ && !text.isEmpty()) return;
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
  return {fm.averageCharWidth() * 12, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  return {fm.averageCharWidth() * 4, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  relayout();
}

void ElidedLabel::relayout() {
  const QString shown = fontMetrics().elidedText(full_, mode_, std::max(0, contentsRect().width()));
  if (text() != shown) setText(shown);
  const QString tip = shown != full_ ? full_ : extraTip_;
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace monitor
