#pragma once
#include <QIcon>
#include <QPixmap>

namespace ui {

constexpr int kSplashArtWidth = 800;
constexpr int kSplashArtHeight = 641;
constexpr int kIconSize = 24;

// Both pictures are drawn here at run time; nothing is loaded from files.
QPixmap SplashArt();
QPixmap ProgramIconPixmap();
QIcon ProgramIcon();

}  // namespace ui
