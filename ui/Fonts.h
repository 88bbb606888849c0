#pragma once
#include <QFont>

namespace ui {

// "宋体" at the given size; where it is missing, the installed CJK Song face
// (or any CJK face) takes its place.
QFont UiFont(double pointSize, bool bold = false);

}  // namespace ui
