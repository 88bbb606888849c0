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
      .choosePath = [](monitor::FileUse use, const QString& title, const QString& filter, const QString& suggested) {
        switch (use) {
          case monitor::FileUse::Open: return QFileDialog::getOpenFileName(nullptr, title, suggested, filter);
          case monitor::FileUse::Write: return QFileDialog::getSaveFileName(nullptr, title, suggested, filter);
          case monitor::FileUse::Append:  // a log is continued, never replaced: no question
            return QFileDialog::getSaveFileName(nullptr, title, suggested, filter, nullptr,
                                                QFileDialog::DontConfirmOverwrite);
        }
        return QString();
      }};
  monitor::MonitorWindow w(services);
  w.show();
  return app.exec();
}
