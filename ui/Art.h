#pragma once
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace ui {

constexpr int kSplashArtWidth = 800;
constexpr int kSplashArtHeight = 641;
constexpr int kIconSize = 24;

// Both pictures are drawn here at run time; nothing is loaded from files.
QPixmap SplashArt();
QPixmap ProgramIconPixmap();
// The program icon at any size (also rendered to the installed PNGs).
QImage ProgramIconImage(int size);
QIcon ProgramIcon();

}  // namespace ui
