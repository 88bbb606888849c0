// The configuration and test tool: splash screen, then the main window.
#include <QApplication>
#include <memory>

#include "platform/PosixSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "ui/Art.h"
#include "ui/Services.h"
#include "ui/Startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The splash has no taskbar button and the toolkit would not count it as a
  // window; the entry procedure decides when the last window has gone.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ui::ProgramIcon());

  const QString appName = platform::applicationName();
  platform::QtSettingsStore settings;
  platform::PosixSerialLayer serial(settings, appName);
  platform::SteadyTickSource ticks;
  platform::QtEventPump pump;
  platform::QtMessageBoxes boxes;
  platform::QtShellOpener shell;
  ui::Services services{serial, ticks, pump, boxes, settings, shell,
                        [] { return std::make_unique<platform::QtWindowTimer>(); }, appName};

  // Queued: the last window may still be inside its close handling, and the
  // toolkit refuses to quit while a window is closing.
  ui::Startup startup(services, [] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  });
  startup.Main();
  return app.exec();
}
