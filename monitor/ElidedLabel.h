#pragma once
#include <QLabel>

namespace monitor {

// A one-line label whose text never widens the window: what does not fit is
// cut short with "…", and the whole text is then its tooltip. Its size hint
// is small and fixed, so the layout, not the text, decides its width.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  // The tip shown besides the cut-short text (the full text replaces it when cut).
  void setExtraTip(const QString& tip);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void relayout();
  QString full_;
  QString extraTip_;
  Qt::TextElideMode mode_;
};

}  // namespace monitor
