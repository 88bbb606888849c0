// The tool's own start: real serial layer on the real /dev, real timers.
// Prints when the splash was first painted, the longest event-loop stall
// around the hand-over to the main window, and the resident memory with the
// main window shown.
#include <QApplication>
#include <memory>

#include "ProbeClock.h"
#include "ui/Art.h"
#include "ui/DesktopServices.h"
#include "ui/Startup.h"

int main(int argc, char** argv) {
  const int64_t t0 = uibench::LaunchNs();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ui::ProgramIcon());

  ui::DesktopServices desktop(QStringLiteral("qv64k"));
  ui::Startup startup(desktop.services, [] {});

  double splashMs = -1;
  uibench::Heartbeat beat;
  std::unique_ptr<uibench::FirstPaint> splashPaint, mainPaint;
  startup.Main();
  splashPaint = std::make_unique<uibench::FirstPaint>(startup.splash(), [&] {
    splashMs = (uibench::NowNs() - t0) / 1e6;
  });
  // Watch from the 14th tick (just before the hand-over) until the main window
  // has painted and settled.
  beat.onBeat = [&] {
    if (startup.state().SplashTicks >= 14 && !mainPaint && !startup.mainWindow()) beat.arm(true);
    if (startup.mainWindow() && !mainPaint) {
      mainPaint = std::make_unique<uibench::FirstPaint>(startup.mainWindow(), [&] {
        QTimer::singleShot(300, [&] {
          beat.arm(false);
          uibench::Report("qv64k", splashMs, beat.longestMs(), uibench::RssKb());
          QCoreApplication::exit(0);
        });
      });
    }
  };
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // never hang
  return app.exec();
}
