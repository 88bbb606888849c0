#include "ui/Fonts.h"

#include <QStringList>

namespace ui {

QFont UiFont(double pointSize, bool bold) {
  QFont f;
  // Qt takes the first family that exists; the Song (serif) faces come first
  // since "宋体" is one.
  f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                 QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC"),
                 QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Sans CJK SC"),
                 QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Droid Sans Fallback")});
  f.setPointSizeF(pointSize);
  f.setBold(bold);
  f.setStyleHint(QFont::Serif);
  return f;
}

}  // namespace ui
