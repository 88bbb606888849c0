// qv64k-monitor: all 16 channels live, trend, CSV log, link statistics and
// the configuration in one table. Settings go to the tool's own file
// (qv64k/qv64k.conf), section [Monitor], and ports are numbered by its [Ports].
#include <QApplication>

#include "modbus/LineClock.h"
#include "monitor/FileDialog.h"
#include "monitor/MonitorWindow.h"
#include "platform/Seams.h"
#include "platform/TickSource.h"
#include "ui/Art.h"
#include "ui/CommandLine.h"

namespace {

const char kUsage[] =
    "usage: qv64k-monitor [--help] [--version] [Qt options such as -platform NAME]\n"
    "The live view of a QV64K/P/M temperature module over Modbus RTU: all 16\n"
    "channels at once, trend chart with PNG/CSV export, CSV log, link statistics\n"
    "and the whole configuration in one table. The window is in Chinese or\n"
    "English, as its Language menu chooses (kept in the settings file).\n"
    "\n"
    "Ports are numbered COM1..COM100 as qv64k numbers them ([Ports] of the\n"
    "settings file, then /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*). The last\n"
    "choices are kept in $XDG_CONFIG_HOME/qv64k/qv64k.conf (default\n"
    "~/.config/qv64k/qv64k.conf), section [Monitor]; the rest of that file is\n"
    "kept as written.\n"
    "\n"
    "  -h, --help     this text\n"
    "      --version  the program's version\n"
    "\n"
    "See qv64k-monitor(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before QApplication exists, so the help and version texts need no display. A returned
  // code ends the program with it; no code means a normal start.
  if (const auto code = ui::AnswerTextOptions(argc, argv, kUsage, "qv64k-monitor", QV64K_VERSION)) return *code;
  QApplication app(argc, argv);
  QApplication::setWindowIcon(ui::ProgramIcon());
  // These four objects are locals declared ahead of the window. Locals are destroyed in reverse
  // order, so the window goes first and can still use them while it closes; keep them above it.
  platform::QtSettingsStore settings;
  platform::QtMessageBoxes boxes;
  platform::SteadyTickSource ticks;
  modbus::SteadyLineClock lineClock;
  monitor::MonitorServices services{
      .settings = settings,
      .boxes = boxes,
      .ticks = ticks,
      .lineClock = lineClock,
      .appName = QStringLiteral("qv64k"),
      .devDir = "/dev",
      .choosePath = monitor::askPath};
  // Built only after QApplication, which Qt requires before any widget is made.
  monitor::MonitorWindow w(services);
  w.show();
  // Runs until the last window is closed, Qt's default, which is left on here; closing the monitor
  // window therefore ends the program.
  return app.exec();
}
