// qv64k-render-icons DIR SIZE...: writes DIR/SIZExSIZE/apps/qv64k.png for each
// size, the program icon as the window draws it, for the desktop entries.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "ui/Art.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qv64k-render-icons DIR SIZE...\n");
    return 1;
  }
  // Drawn offscreen: building needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (!end || *end != '\0' || size < 8 || size > 1024) {
      std::fprintf(stderr, "qv64k-render-icons: bad size %s\n", argv[i]);
      return 1;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = dir + QStringLiteral("/qv64k.png");
    if (!QDir().mkpath(dir) || !ui::ProgramIconImage(static_cast<int>(size)).save(file, "PNG")) {
      std::fprintf(stderr, "qv64k-render-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
