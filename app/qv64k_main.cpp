// The configuration and test tool: splash screen, then the main window.
#include <QApplication>
#include <memory>

#include "platform/Seams.h"
#include "ui/Art.h"
#include "ui/DesktopServices.h"
#include "ui/Startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The splash has no taskbar button and the toolkit would not count it as a
  // window; the entry procedure decides when the last window has gone.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ui::ProgramIcon());

  ui::DesktopServices desktop(platform::applicationName());

  // Queued: the last window may still be inside its close handling, and the
  // toolkit refuses to quit while a window is closing.
  ui::Startup startup(desktop.services, [] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  });
  startup.Main();
  return app.exec();
}
