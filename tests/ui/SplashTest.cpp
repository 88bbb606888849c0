/*
 * Runs the start-up sequence from splash to main window to quitting, moving a manual clock forward
 * instead of waiting. Tests call Start first, since splash() dereferences the program it creates,
 * then look at the windows, the tick counter and the number of quit callbacks. Focus changes are
 * real Qt events and take effect only when the event queue is processed. A closed window is
 * deleted later, so its pointer is expected to be null only after Flush.
 */
#include <QLabel>

#include "UiFixture.h"
#include "ui/Art.h"
#include "ui/Branding.h"
#include "ui/Startup.h"

namespace uitest {
namespace {

// The program from its entry procedure on, on the manual clock.
struct SplashTest : UiFixture {
  int quits = 0;
  std::unique_ptr<ui::Startup> program;

  // Two usable ports keep the no-port box away; tests that want the box clear the list before the
  // hand-over.
  void SetUp() override { serial.usable = {1, 3}; }
  // Destroys the program while the clock, serial layer and services it was given still exist.
  void TearDown() override { program.reset(); }

  ui::Startup& Start() {
    program = std::make_unique<ui::Startup>(services(), [this] { ++quits; });
    program->Main();
    QCoreApplication::processEvents();  // the activation that showing asked for
    return *program;
  }
  ui::frmSplash* splash() { return program->splash(); }
  // Needs both checks: the pointer is null after the deferred deletion, but between close and
  // Flush it still points to a closed window.
  bool splashOpen() { return splash() && !splash()->isClosed(); }
  // Runs the deferred deletions of closed windows.
  static void Flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // One tick is 100 clock units, the interval of Timer1, so Ticks(15) advances the clock by 1500.
  void Ticks(int n) { clock.advance(static_cast<uint64_t>(n) * 100); }
  // The point lies above Frame1, whose top edge is at y 642, so the click reaches the picture and
  // no control.
  void ClickPicture() { QTest::mouseClick(splash(), Qt::LeftButton, {}, QPoint(400, 300)); }
  QColor UrlColour() { return splash()->control("labURL")->palette().color(QPalette::WindowText); }
};

// Steps to just before and just onto each limit: 14 + 1 = 15 brings the main window, 15 + 4 = 19
// leaves the splash open, and one more closes it and resets the counter to 0.
TEST_F(SplashTest, HandsOverAtTheFifteenthTickAndClosesAtTheTwentieth) {
  ui::Startup& p = Start();
  ASSERT_TRUE(splashOpen());
  EXPECT_TRUE(splash()->isVisible());
  EXPECT_TRUE(p.state().AllowSplashTimer);
  EXPECT_TRUE(splash()->Timer1().enabled());
  EXPECT_EQ(splash()->Timer1().interval(), 100);

  Ticks(14);
  EXPECT_EQ(p.state().SplashTicks, 14);
  EXPECT_EQ(p.mainWindow(), nullptr);
  Ticks(1);
  ASSERT_NE(p.mainWindow(), nullptr);
  EXPECT_TRUE(p.mainWindow()->isLoaded());
  EXPECT_TRUE(p.mainWindow()->isVisible());
  EXPECT_FALSE(p.state().AllowSplashTimer);
  EXPECT_TRUE(splashOpen());
  Ticks(4);
  EXPECT_TRUE(splashOpen());
  Ticks(1);
  EXPECT_FALSE(splashOpen());
  EXPECT_EQ(p.state().SplashTicks, 0);
  EXPECT_EQ(quits, 0);
  Flush();
  EXPECT_EQ(p.splash(), nullptr);
  // Time passing after the close must not start the count again.
  Ticks(30);
  EXPECT_EQ(p.state().SplashTicks, 0);

  // The main window is the last one: closing it ends the program.
  p.mainWindow()->close();
  EXPECT_EQ(quits, 1);
  Flush();
  EXPECT_EQ(p.mainWindow(), nullptr);
}

// Tick 10 is before the hand-over, so the splash is the only window and closing it ends the
// program. The 50 further ticks would pass the 15th if the timer still ran.
TEST_F(SplashTest, ClickOnThePictureBeforeTheHandOverEndsWithoutTheMainWindow) {
  ui::Startup& p = Start();
  Ticks(10);
  ClickPicture();
  EXPECT_FALSE(splashOpen());
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(p.ended());
  Flush();
  Ticks(50);
  EXPECT_EQ(p.mainWindow(), nullptr);
  EXPECT_FALSE(p.mainWasShown());
  EXPECT_EQ(serial.count("sio_open"), 0);  // the main window never loaded
}

// Tick 17 lies between the hand-over at 15 and the close at 20. The main window is already open
// then, so closing the splash must not call quit.
TEST_F(SplashTest, ClickBetweenTheHandOverAndTheCloseKeepsTheMainWindow) {
  ui::Startup& p = Start();
  Ticks(17);
  ClickPicture();
  EXPECT_FALSE(splashOpen());
  EXPECT_EQ(quits, 0);
  ASSERT_NE(p.mainWindow(), nullptr);
  EXPECT_TRUE(p.mainWindow()->isVisible());
  Flush();
  Ticks(10);
  EXPECT_NE(p.mainWindow(), nullptr);
  EXPECT_EQ(quits, 0);
}

// Activation after the hand-over stops Timer1, so the counter stays at 16 although time for 100
// more ticks passes. Only the click on the picture then closes the splash.
TEST_F(SplashTest, ActivationAfterTheHandOverHoldsTheSplashUntilThePictureIsClicked) {
  ui::Startup& p = Start();
  Ticks(16);
  ASSERT_NE(p.mainWindow(), nullptr);
  // A click on the frame or a label makes the splash active again, and only that.
  Click(splash()->control("Frame1"));
  Click(splash()->control("Label1"));
  EXPECT_TRUE(splashOpen());
  // The activation is requested explicitly, not left to the simulated clicks, and is delivered by
  // the event processing that follows.
  splash()->activateWindow();
  QCoreApplication::processEvents();
  ASSERT_TRUE(splash()->isActiveWindow());
  EXPECT_FALSE(splash()->Timer1().enabled());
  Ticks(100);
  EXPECT_TRUE(splashOpen());
  EXPECT_EQ(p.state().SplashTicks, 16);
  // The address still opens.
  Click(splash()->control("labURL"));
  EXPECT_EQ(shell.opened.size(), 1u);
  ClickPicture();
  EXPECT_FALSE(splashOpen());
  EXPECT_EQ(quits, 0);
}

// Another window takes the focus at tick 5 and the splash gets it back. The count must go on, so 5
// + 10 reaches the hand-over at 15.
TEST_F(SplashTest, ActivationWhileCountingKeepsTheTimerRunning) {
  ui::Startup& p = Start();
  Ticks(5);
  p.mainWindow();  // none yet
  QWidget other;
  other.show();
  other.activateWindow();
  QCoreApplication::processEvents();
  splash()->activateWindow();
  QCoreApplication::processEvents();
  EXPECT_TRUE(splash()->Timer1().enabled());
  Ticks(10);
  EXPECT_NE(p.mainWindow(), nullptr);
}

TEST_F(SplashTest, ClosingTheSplashWhileCountingEndsTheProgram) {
  ui::Startup& p = Start();
  Ticks(3);
  splash()->close();
  EXPECT_EQ(quits, 1);
  Flush();
  Ticks(20);
  EXPECT_EQ(p.mainWindow(), nullptr);
}

// Quitting depends on the last open window, not on the main window: the callback comes only when
// the splash closes at tick 15 + 5 = 20.
TEST_F(SplashTest, ClosingTheMainWindowFirstEndsTheProgramWhenTheSplashCloses) {
  ui::Startup& p = Start();
  Ticks(15);
  ASSERT_NE(p.mainWindow(), nullptr);
  p.mainWindow()->close();
  EXPECT_EQ(quits, 0);  // the splash is still open
  Ticks(5);
  EXPECT_FALSE(splashOpen());
  EXPECT_EQ(quits, 1);
}

TEST_F(SplashTest, NoPortWarningComesAtTheHandOverAndTheSplashStillCloses) {
  serial.usable.clear();
  ui::Startup& p = Start();
  // Runs in the middle of the 15th tick, when the main window already exists but is still loading.
  boxes.onShow = [&](const testsupport::MessageCall&) {
    // Shown while loading, before the main window is visible.
    EXPECT_FALSE(p.mainWindow()->isVisible());
  };
  Ticks(15);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
  EXPECT_TRUE(p.mainWindow()->isVisible());
  Ticks(5);
  EXPECT_FALSE(splashOpen());
}

// What a window manager does around the box "未发现串口!": the box takes the
// focus, and when it closes the splash (the window that had the focus before)
// is activated again, either at once, inside the 15th tick, or by an
// activation that is delivered after the tick's handler has returned.
struct HandBackCase {
  const char* name;
  // True delivers the splash's activation while the box callback is still running; false leaves it
  // queued until the test processes events after Ticks(15).
  bool deliveredInsideTheTick;
  bool userActivatesAfterwards;  // at the 17th tick
};

// Lets GoogleTest print the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const HandBackCase& c, std::ostream* os) { *os << c.name; }

class FocusHandBack : public SplashTest, public ::testing::WithParamInterface<HandBackCase> {};

// Tells two activations of the splash apart: the one that follows the box must leave Timer1
// running, and a later one by the user must stop it.
TEST_P(FocusHandBack, DoesNotHoldTheSplashButTheUsersActivationStillDoes) {
  const HandBackCase& c = GetParam();
  serial.usable.clear();
  ui::Startup& p = Start();
  bool boxWasActive = false;
  boxes.onShow = [&](const testsupport::MessageCall&) {
    QWidget box;
    box.show();
    box.activateWindow();
    QCoreApplication::processEvents();
    // Recorded here and checked after the tick, because the case proves nothing unless the box
    // really held the focus.
    boxWasActive = box.isActiveWindow();
    box.close();
    splash()->activateWindow();
    if (c.deliveredInsideTheTick) QCoreApplication::processEvents();
  };
  Ticks(15);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxWasActive);
  // Delivers the activation still queued in the cases that did not process it inside the tick.
  QCoreApplication::processEvents();
  ASSERT_NE(p.mainWindow(), nullptr);
  EXPECT_TRUE(p.mainWindow()->isVisible());
  EXPECT_TRUE(splash()->Timer1().enabled());

  // The user acts at tick 15 + 2 = 17, and the counter must still be 17 after time for 50 more
  // ticks.
  if (c.userActivatesAfterwards) {
    Ticks(2);
    Click(splash()->control("Frame1"));
    splash()->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_TRUE(splash()->isActiveWindow());
    EXPECT_FALSE(splash()->Timer1().enabled());
    Ticks(50);
    EXPECT_TRUE(splashOpen());
    EXPECT_EQ(p.state().SplashTicks, 17);
    return;
  }
  // Without a user activation the normal schedule holds: still open at 15 + 4 = 19, closed at 20.
  Ticks(4);
  EXPECT_TRUE(splashOpen());
  Ticks(1);
  EXPECT_FALSE(splashOpen());
  EXPECT_EQ(p.state().SplashTicks, 0);
  EXPECT_EQ(quits, 0);
}

// Covers both delivery times, each with and without the user's activation. The names become part
// of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    NoPortBox, FocusHandBack,
    ::testing::Values(HandBackCase{"inside_the_tick", true, false},
                      HandBackCase{"after_the_tick", false, false},
                      HandBackCase{"inside_then_user_click", true, true},
                      HandBackCase{"after_then_user_click", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The address starts in the splash's own text colour. It changes when the mouse enters the address
// or the frame, so passing over Label1 leaves it blue.
TEST_F(SplashTest, AddressTurnsBlueUnderTheMouseAndBlackOverTheFrame) {
  Start();
  QWidget* url = splash()->control("labURL");
  QWidget* frame = splash()->control("Frame1");
  QWidget* label1 = splash()->control("Label1");
  const QColor normal = splash()->palette().color(QPalette::WindowText);
  EXPECT_EQ(UrlColour(), normal);

  QTest::mouseMove(url, url->rect().center());
  EXPECT_EQ(UrlColour(), QColor(0, 0, 255));
  QTest::mouseMove(label1, label1->rect().center());  // Label1 changes nothing
  EXPECT_EQ(UrlColour(), QColor(0, 0, 255));
  QTest::mouseMove(frame, QPoint(frame->width() - 20, frame->height() - 10));  // free part
  EXPECT_EQ(UrlColour(), QColor(0, 0, 0));
  QTest::mouseMove(url, url->rect().center());
  EXPECT_EQ(UrlColour(), QColor(0, 0, 255));
}

// Opening the address must not disturb the count: 4 + 11 = 15 still brings the main window.
TEST_F(SplashTest, ClickOnTheAddressOpensItAndCountingGoesOn) {
  ui::Startup& p = Start();
  Ticks(4);
  Click(splash()->control("labURL"));
  ASSERT_EQ(shell.opened.size(), 1u);
  EXPECT_EQ(shell.opened[0].target, "www.qv64k.example");
  EXPECT_EQ(shell.opened[0].target, branding::kMakerAddress);
  EXPECT_EQ(shell.opened[0].dir, "");
  EXPECT_EQ(shell.opened[0].showMode, 4);
  EXPECT_TRUE(splashOpen());
  EXPECT_TRUE(splash()->Timer1().enabled());
  Ticks(11);
  EXPECT_NE(p.mainWindow(), nullptr);
}

TEST_F(SplashTest, WindowLayoutAndPictureDrawnUnscaledAtTheTopLeft) {
  Start();
  ui::frmSplash* s = splash();
  EXPECT_EQ(s->size(), QSize(801, 712));
  EXPECT_TRUE(s->windowFlags() & Qt::FramelessWindowHint);
  // The flags mix the window type with hints such as frameless, so the mask isolates the type
  // before comparing.
  EXPECT_EQ(s->windowFlags() & Qt::WindowType_Mask, Qt::Tool);  // no taskbar button
  EXPECT_EQ(s->windowTitle(), "Form1");
  EXPECT_EQ(s->control("Frame1")->geometry(), QRect(0, 642, 802, 67));
  EXPECT_EQ(s->control("Label1")->geometry(), QRect(9, 18, 484, 19));
  auto* label1 = static_cast<QLabel*>(s->control("Label1"));
  EXPECT_EQ(label1->text(), "QV64K/P/M 温度变送模块调试软件 示例仪表 V1.0");
  EXPECT_EQ(label1->font().pointSizeF(), 9);
  auto* url = static_cast<QLabel*>(s->control("labURL"));
  EXPECT_EQ(url->text(), "www.qv64k.example");
  EXPECT_EQ(url->pos(), QPoint(346, 36));
  EXPECT_EQ(url->size(), url->sizeHint());  // sized to its text
  EXPECT_TRUE(url->alignment() & Qt::AlignRight);
  // Every character except the space needs a glyph in the label's font. Going through UCS-4 checks
  // whole code points, not surrogate halves.
  const QFontMetrics fm(label1->font());
  for (char32_t ch : label1->text().toUcs4()) EXPECT_TRUE(ch == ' ' || fm.inFontUcs4(ch));

  const QImage shot = s->grab().toImage();
  const QImage art = ui::SplashArt().toImage();
  int same = 0, probes = 0;
  // Samples 18 rows by 20 columns, 360 points. The last row is y 634, above Frame1, so no control
  // covers a probe. Equal pixels at equal coordinates show that the picture is neither scaled nor
  // shifted, and counting matches gives one failure instead of hundreds.
  for (int y = 5; y < 640; y += 37)
    for (int x = 5; x < 800; x += 41) {
      ++probes;
      same += shot.pixel(x, y) == art.pixel(x, y);
    }
  EXPECT_EQ(same, probes);
}

}  // namespace
}  // namespace uitest
