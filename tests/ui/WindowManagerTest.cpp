// The windows under a real window manager (openbox on Xvfb, started by
// tests/support/run-under-wm): focus, activation and placement are the window
// manager's, not the test's. The splash's ticks stay on the manual clock;
// every wait is bounded by the event it waits for.
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdlib>

#include "UiFixture.h"
#include "ui/Startup.h"

namespace uitest {
namespace {

constexpr int kWaitMs = 10000;  // ceiling for one window-manager round trip on a loaded machine

bool WaitActive(QWidget* w) {
  return QTest::qWaitFor([w] { return w->isActiveWindow(); }, kWaitMs);
}

// The frame's centre, doubled so that halves stay whole.
QPoint DoubledCentre(const QRect& r) { return QPoint(2 * r.x() + r.width(), 2 * r.y() + r.height()); }

// Within 2 px of the screen's centre.
bool Centred(const QRect& frame, const QRect& screen) {
  const QPoint d = DoubledCentre(frame) - DoubledCentre(screen);
  return std::abs(d.x()) <= 4 && std::abs(d.y()) <= 4;
}

struct WindowManagerTest : UiFixture {
  int quits = 0;
  std::unique_ptr<ui::Startup> program;
  bool boxTookFocus = false;
  bool boxShown = false;

  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run by tests/support/run-under-wm";
    serial.usable = {1, 3};
  }
  void TearDown() override { program.reset(); }

  ui::Startup& Start() {
    program = std::make_unique<ui::Startup>(services(), [this] { ++quits; });
    program->Main();
    EXPECT_TRUE(WaitActive(splash()));
    return *program;
  }
  ui::frmSplash* splash() { return program->splash(); }
  bool splashOpen() { return splash() && !splash()->isClosed(); }
  void Ticks(int n) { clock.advance(static_cast<uint64_t>(n) * 100); }

  // The program's message boxes become real modal boxes, each closed as soon
  // as the window manager has given it the focus, as a user's OK would.
  void UseRealMessageBoxes() {
    boxes.onShow = [this](const testsupport::MessageCall& call) {
      boxShown = true;
      QMessageBox box(QMessageBox::Information, call.title, call.text, QMessageBox::Ok);
      QTimer poll;
      poll.setInterval(10);
      QObject::connect(&poll, &QTimer::timeout, &box, [&] {
        if (!box.isActiveWindow()) return;
        boxTookFocus = true;
        box.accept();
      });
      QTimer::singleShot(kWaitMs, &box, &QMessageBox::accept);  // never hang
      poll.start();
      box.exec();
    };
  }
};

TEST_F(WindowManagerTest, NoPortBoxTakesTheFocusAndTheSplashStillCloses) {
  serial.usable.clear();
  UseRealMessageBoxes();
  ui::Startup& p = Start();

  Ticks(15);
  ASSERT_TRUE(boxShown);
  EXPECT_TRUE(boxTookFocus);
  ASSERT_NE(p.mainWindow(), nullptr);
  ASSERT_TRUE(WaitActive(p.mainWindow()));
  // Whether the splash is activated between the box and the main window is
  // the window manager's choice (on a loaded machine it hands the focus
  // straight on); the splash's timer runs either way.
  EXPECT_TRUE(splash()->Timer1().enabled());
  Ticks(5);
  EXPECT_FALSE(splashOpen());
  EXPECT_TRUE(p.mainWindow()->isVisible());
  EXPECT_EQ(quits, 0);
}

TEST_F(WindowManagerTest, ActivationByTheUserAfterTheHandOverHoldsTheSplash) {
  ui::Startup& p = Start();
  Ticks(16);
  ASSERT_NE(p.mainWindow(), nullptr);
  ASSERT_TRUE(WaitActive(p.mainWindow()));
  splash()->activateWindow();
  ASSERT_TRUE(WaitActive(splash()));
  EXPECT_FALSE(splash()->Timer1().enabled());
  Ticks(100);
  EXPECT_TRUE(splashOpen());
  QTest::mouseClick(splash(), Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_FALSE(splashOpen());
  EXPECT_EQ(quits, 0);
}

TEST_F(WindowManagerTest, ActivationWhileCountingKeepsTheTimerRunning) {
  ui::Startup& p = Start();
  Ticks(5);
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(WaitActive(&other));
  splash()->activateWindow();
  ASSERT_TRUE(WaitActive(splash()));
  EXPECT_TRUE(splash()->Timer1().enabled());
  Ticks(10);
  EXPECT_NE(p.mainWindow(), nullptr);
}

TEST_F(WindowManagerTest, BothWindowsAreCentredAsTheWindowManagerFramesThem) {
  ui::Startup& p = Start();
  const QRect screen = splash()->screen()->availableGeometry();
  EXPECT_TRUE(Centred(splash()->frameGeometry(), screen)) << splash()->frameGeometry().x();
  Ticks(15);
  ui::frmMain* w = p.mainWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(WaitActive(w));
  // The frame is known once the window manager has put it around the window.
  const bool framed = QTest::qWaitFor([&] { return w->frameGeometry().size() != w->size(); }, kWaitMs);
  ASSERT_TRUE(framed);
  const bool centred = QTest::qWaitFor([&] { return Centred(w->frameGeometry(), screen); }, kWaitMs);
  const QRect frame = w->frameGeometry();
  const QRect client = w->geometry();
  EXPECT_TRUE(centred) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                       << frame.height() << ", client " << client.x() << "," << client.y();
  EXPECT_TRUE(screen.contains(frame));  // nothing cut off, title bar included
  EXPECT_EQ(client.size(), QSize(651, 605));
  // The client area lies below the title bar, inside the frame.
  EXPECT_TRUE(frame.contains(client));
  EXPECT_GT(client.top(), frame.top());
}

}  // namespace
}  // namespace uitest
