// The main window's auto-find against the virtual module on a pty mapped to
// COM3: real Qt timers, the POSIX serial layer, the window offscreen.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/StoredSerialLayer.h"
#include "sim/BackgroundModule.h"
#include "sim/LineSettings.h"
#include "tests/autodetect/ScanRig.h"  // PrintTo for QString
#include "tests/support/RealWindow.h"
#include "ui/Services.h"
#include "ui/frmMain.h"

namespace {

class WindowAutoFind : public ::testing::TestWithParam<int32_t>, protected testsupport::RealWindow {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("dev"));  // no other serial nodes
    sim::BackgroundModule::Config cfg;
    cfg.settings.comm.speedCode = static_cast<uint16_t>(sim::busCodeOfSpeed(GetParam()));
    std::string err;
    module = sim::BackgroundModule::start(cfg, err);
    ASSERT_TRUE(module) << err;
    mapPort(3, module->path());
    loadWindow((dir.path() + "/dev").toStdString());
  }
  void TearDown() override {
    w.reset();
    module.reset();
  }
  QString monitor() const { return w ? w->text("txtMonitor") : QString(); }

  QTemporaryDir dir;
  std::unique_ptr<sim::BackgroundModule> module;
};

TEST_P(WindowAutoFind, HiddenButtonFindsCom3AtTheModulesSpeedThenTheToolReadsThere) {
  const int32_t speed = GetParam();
  auto* command1 = w->control<QPushButton>("Command1");
  ASSERT_NE(command1, nullptr);
  EXPECT_FALSE(command1->isVisible());  // created hidden
  ASSERT_TRUE(command1->isEnabled());
  const int timer1Interval = w->Timer1().interval();

  command1->click();  // what a click would do; the button cannot be reached on screen
  EXPECT_FALSE(command1->isEnabled());
  const bool done = QTest::qWaitFor([&] { return monitor().contains(QStringLiteral("检测完成!")); }, 30000);
  ASSERT_TRUE(done) << monitor().toStdString();
  EXPECT_TRUE(monitor().contains(QStringLiteral("完成检测: COM-3, 波特率 = %1, 通讯正常").arg(speed))) << monitor().toStdString();
  EXPECT_EQ(monitor().count(QStringLiteral("通讯正常")), 1) << monitor().toStdString();
  EXPECT_EQ(w->text("ComboPort"), QStringLiteral("COM3"));
  EXPECT_EQ(w->text("Combt"), QString::number(speed));
  EXPECT_TRUE(command1->isEnabled());
  EXPECT_FALSE(w->oComm()->PortOpen());
  EXPECT_EQ(w->autoFind()->oAC(), nullptr);
  EXPECT_EQ(w->Timer1().interval(), timer1Interval);  // the engine had a timer of its own

  // "打开" takes the chosen port and speed; then the temperature of CH1.
  QWidget* open = w->control("cmdOpenPort");
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
  ASSERT_TRUE(w->oComm()->PortOpen());
  EXPECT_EQ(w->oComm()->portNo(), 3);
  w->setListIndex("CHx", 0);
  QWidget* read = w->control("Command8");
  ASSERT_NE(read, nullptr);
  QTest::mouseClick(read, Qt::LeftButton, {}, read->rect().center());
  const bool got = QTest::qWaitFor(
      [&] {
        bool ok = false;
        w->text("CH1").toDouble(&ok);
        return ok;
      },
      10000);
  EXPECT_TRUE(got) << w->text("CH1").toStdString() << "\n" << monitor().toStdString();
  EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Speeds, WindowAutoFind, ::testing::Values(19200, 115200),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
