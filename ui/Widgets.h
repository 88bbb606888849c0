#pragma once
#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <map>
#include <span>
#include <string>

#include "ui/MainLayout.h"

namespace ui {

// A captioned frame whose caption may have a colour of its own (the children
// keep the normal palette).
class CaptionFrame : public QGroupBox {
  Q_OBJECT
 public:
  using QGroupBox::QGroupBox;
  static constexpr int kCaptionIndent = 6;
  static constexpr int kCaptionPad = 2;
  void setCaptionColour(const QColor& c);
  QColor captionColour() const { return captionColour_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor captionColour_;
};

using ControlMap = std::map<std::string, QWidget*, std::less<>>;

// Creates the controls of `layout` on `window`, named by the table, and
// records them in `out`. Frames come before their children in the table.
void BuildControls(QWidget* window, std::span<const ControlSpec> layout, ControlMap& out);

// Pixel rectangle of a table row.
QRect PixelRect(const ControlSpec& control);

// Moves a top-level window, before it is shown, to the middle of its screen,
// frame included: once more when the window manager has framed it.
void CentreOnScreen(QWidget* w);

}  // namespace ui
