/*
 * Draws a single line of text that is shortened to the room available. New text, a resize, or a
 * font or language change leads to relayout(), which prepares the shaped text, the tooltip and the
 * accessible texts; painting then only places the prepared result. Text given as functions is
 * kept, so it can be produced again in another language.
 */
#include "monitor/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

namespace monitor {

// Ignored lets the layout shrink or stretch the width regardless of the hint; the height stays at
// the hint.
ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  // Dropped even when the text is the same, or the next language change would bring back the words
  // of an earlier say().
  words_ = nullptr;
  tipWords_ = nullptr;
  if (text == full_) return;
  full_ = text;
  relayout();
}

void ElidedLabel::say(Words words, Words tip) {
  setFullText(words ? words() : QString());
  setExtraTip(tip ? tip() : QString());
  // Stored only now, because setFullText() above clears both.
  words_ = std::move(words);
  tipWords_ = std::move(tip);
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
  if (shown_.isEmpty()) return;
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  const QRect r = contentsRect();
  const QSizeF s = laidOut_.size();
  const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
  qreal x = r.left(), y = r.top() + (r.height() - s.height()) / 2;
  // QRect::right() is left + width - 1, hence the 1: in a rectangle from 0 with width 100, text 40
  // wide starts at 99 + 1 - 40 = 60.
  if (a & Qt::AlignRight) x = r.right() + 1 - s.width();
  else if (a & Qt::AlignHCenter) x = r.left() + (r.width() - s.width()) / 2;
  if (a & Qt::AlignTop) y = r.top();
  else if (a & Qt::AlignBottom) y = r.bottom() + 1 - s.height();
  p.drawStaticText(QPointF(x, y), laidOut_);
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
    // relayout() repaints only when the text or its size changes; a style change of colour alone
    // would otherwise not show.
    update();
  }
  if (e->type() == QEvent::LanguageChange && words_) {
    // Assigned directly, since setFullText() would drop the functions.
    full_ = words_();
    extraTip_ = tipWords_ ? tipWords_() : QString();
    relayout();
  }
}

void ElidedLabel::relayout() {
  const int room = std::max(0, contentsRect().width());
  QStaticText laid(full_);
  laid.setTextFormat(Qt::PlainText);
  laid.prepare(QTransform(), font());
  QString shown = full_;
  // Most texts fit: laid out once, that layout is also what is painted.
  if (laid.size().width() > room) {
    shown = fontMetrics().elidedText(full_, mode_, room);
    laid.setText(shown);
    laid.prepare(QTransform(), font());
  }
  const bool changed = shown != shown_ || laid.size() != laidOut_.size();
  shown_ = shown;
  laidOut_ = laid;
  if (changed) update();
  const QString tip = shown_ != full_ ? full_ : extraTip_;
  // Set only on a real difference, as each setter causes events even when the text stays the same.
  if (toolTip() != tip) setToolTip(tip);
  // Empty when the whole text is shown: the description is then the tooltip.
  const QString described = shown_ != full_ ? shown_ : QString();
  if (accessibleName() != full_) setAccessibleName(full_);
  if (accessibleDescription() != described) setAccessibleDescription(described);
}

}  // namespace monitor
