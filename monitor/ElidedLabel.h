#pragma once
#include <QLabel>
#include <QStaticText>

#include "monitor/Language.h"

namespace monitor {

// A one-line label whose text never widens the window: what does not fit is
// cut short with "…", and the whole text is then its tooltip. It paints its
// text itself instead of through QLabel::setText, which would ask the whole
// window to lay itself out again at every change (most of the window's cost
// when it polls once a second); its size hint is small and fixed, so the
// layout, not the text, decides its width. Style sheets (colour, weight) and
// the alignment apply as to any label. Since QLabel never holds the text,
// assistive technology reads it from the accessible name (the whole text)
// and, when cut short, the accessible description (what is shown).
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
  void setFullText(const QString& text);
  // The text (and the extra tip) made by `words` now and again whenever the
  // language changes; setFullText() ends that.
  void say(Words words, Words tip = {});
  // QLabel's text is neither painted nor read out here: setFullText.
  void setText(const QString&) = delete;
  const QString& fullText() const { return full_; }
  // What is shown now (the full text or its cut-short form).
  const QString& shownText() const { return shown_; }
  // The tip shown besides the cut-short text (the full text replaces it when cut).
  void setExtraTip(const QString& tip);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void relayout();
  QString full_, shown_;
  QStaticText laidOut_;  // shown_, shaped once per change rather than at every paint
  QString extraTip_;
  Words words_, tipWords_;
  Qt::TextElideMode mode_;
};

}  // namespace monitor
