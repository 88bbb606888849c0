// qv64k-monitor: all 16 channels live, trend, CSV log, link statistics and
// the configuration in one table. Settings go to the tool's own file
// (qv64k/qv64k.conf), section [Monitor], and ports are numbered by its [Ports].
#include <QApplication>
#include <QFileDialog>

#include "modbus/LineClock.h"
#include "monitor/MonitorWindow.h"
#include "platform/Seams.h"
#include "platform/TickSource.h"
#include "ui/Art.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setWindowIcon(ui::ProgramIcon());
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
      .choosePath = [](bool save, const QString& title, const QString& filter) {
        return save ? QFileDialog::getSaveFileName(nullptr, title, QString(), filter, nullptr,
                                                   QFileDialog::DontConfirmOverwrite)
                    : QFileDialog::getOpenFileName(nullptr, title, QString(), filter);
      }};
  monitor::MonitorWindow w(services);
  w.show();
  return app.exec();
}
