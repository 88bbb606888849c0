// The configuration and test tool: splash screen, then the main window.
#include <QApplication>
#include <memory>

#include "platform/Seams.h"
#include "ui/Art.h"
#include "ui/CommandLine.h"
#include "ui/DesktopServices.h"
#include "ui/Startup.h"
#include "ui/Translations.h"

namespace {

const char kUsage[] =
    "usage: qv64k [--help] [--version] [Qt options such as -platform NAME]\n"
    "The configuration and test tool for QV64K/P/M 16-channel temperature\n"
    "modules over Modbus RTU: every register read and set from one window,\n"
    "frames shown in hex, automatic search of port, speed and station. The\n"
    "window is in Chinese.\n"
    "\n"
    "Ports are numbered COM1..COM100: [Ports] of the settings file first\n"
    "(COM3=/dev/ttyUSB0), then /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*. The last\n"
    "port and speed are kept in $XDG_CONFIG_HOME/qv64k/qv64k.conf (default\n"
    "~/.config/qv64k/qv64k.conf), section [Config]; the rest of that file is\n"
    "kept as written.\n"
    "\n"
    "  -h, --help     this text\n"
    "      --version  the program's version\n"
    "\n"
    "See qv64k(1), qv64k-cli(1), qv64k-monitor(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = ui::AnswerTextOptions(argc, argv, kUsage, "qv64k", QV64K_VERSION)) return *code;
  QApplication app(argc, argv);
  ui::LoadQtChinese(app);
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
