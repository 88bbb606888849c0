// Baseline: a bare Qt Widgets program with the same fonts. It shows a plain
// window the size of the splash, and 1.5 s later a plain window the size of
// the main window with a caption in each font size the tool uses, and
// measures as the tool's probe does.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include "ProbeClock.h"
#include "ui/Fonts.h"

int main(int argc, char** argv) {
  const int64_t t0 = uibench::LaunchNs();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QWidget first;
  first.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  first.setFixedSize(801, 712);
  first.setFont(ui::UiFont(9));
  auto* note = new QLabel(QStringLiteral("版权信息 QV64K/P/M 温度变送模块调试软件"), &first);
  note->move(10, 660);
  double splashMs = -1;
  uibench::FirstPaint firstPaint(&first, [&] { splashMs = (uibench::NowNs() - t0) / 1e6; });
  first.show();

  std::unique_ptr<QWidget> second;
  std::unique_ptr<uibench::FirstPaint> secondPaint;
  uibench::Heartbeat beat;
  QTimer::singleShot(1400, [&] { beat.arm(true); });
  QTimer::singleShot(1500, [&] {
    second = std::make_unique<QWidget>();
    second->setFixedSize(651, 605);
    auto* lay = new QVBoxLayout(second.get());
    for (double pt : {27.75, 14.25, 10.5, 9.0}) {
      auto* l = new QLabel(QStringLiteral("QV64K/P/M 热电偶型 调试软件 通迅口 读取 设置"), second.get());
      l->setFont(ui::UiFont(pt, pt > 20));
      lay->addWidget(l);
    }
    secondPaint = std::make_unique<uibench::FirstPaint>(second.get(), [&] {
      QTimer::singleShot(300, [&] {
        beat.arm(false);
        uibench::Report("baseline", splashMs, beat.longestMs(), uibench::RssKb());
        QCoreApplication::exit(0);
      });
    });
    second->show();
  });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  return app.exec();
}
