// The main window offscreen with real Qt timers, cComm on the POSIX serial
// layer, and the virtual module on a pty on its own thread. Real time; every
// wait is bounded.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <memory>

#include "platform/StoredSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "protocol/Messages.h"
#include "sim/BackgroundModule.h"
#include "tests/support/RealWindow.h"
#include "ui/Services.h"
#include "ui/frmMain.h"

using namespace std::chrono_literals;

namespace {

constexpr int kHandledMs = 10000;  // a reply is handled about 450 ms after it came; a loaded run is slower

class MainWindowAgainstModule : public ::testing::Test, protected testsupport::RealWindow {
 protected:
  // Starts the module with `config`, then the window on COM1 at `speed`.
  void start(sim::BackgroundModule::Config config = {}, int speedIndex = 5 /* 9600 */) {
    config.module.seed = 21;
    config.loop.seed = 21;
    std::string err;
    module = sim::BackgroundModule::start(std::move(config), err);
    ASSERT_TRUE(module) << err;
    mapPort(1, module->path());
    loadWindow();
    int com1 = -1;
    for (int i = 0; i < w->listCount("ComboPort"); ++i)
      if (w->listItem("ComboPort", i) == "COM1") com1 = i;
    ASSERT_GE(com1, 0) << "COM1 not listed";
    w->setListIndex("ComboPort", com1);
    w->setListIndex("Combt", speedIndex);
    click("cmdOpenPort");
    ASSERT_TRUE(w->oComm()->PortOpen());
  }
  void TearDown() override {
    w.reset();  // closes the port before the module goes
    module.reset();
  }
  int received() const { return w->text("txtMonitor").count(protocol::Messages::ReceivedLabel()); }
  // Presses a read button and waits until its reply has been handled.
  void read(const char* button) {
    const int before = received();
    click(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received() > before; }, kHandledMs))
        << button << "\n" << w->text("txtMonitor").toStdString();
  }
  QString text(const char* name) const { return w->text(name); }

  std::unique_ptr<sim::BackgroundModule> module;
};

TEST_F(MainWindowAgainstModule, ReadsCh1Temperature) {
  start();
  w->setListIndex("CHx", 0);
  read("Command8");
  bool ok = false;
  const double t = text("CH1").toDouble(&ok);
  ASSERT_TRUE(ok) << text("CH1").toStdString();
  EXPECT_GT(t, 15.0);  // a PT100 on the bench
  EXPECT_LT(t, 35.0);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowAgainstModule, WritesAnOffsetAndReadsItBack) {
  start();
  w->setListIndex("CHx", 12);  // CH13: its offset register is 0x0200
  w->setText("just1", "-1.5");
  read("Command3");
  w->setText("just1", "9");
  read("Command2");
  EXPECT_EQ(text("just1"), "-1.5");
}

TEST_F(MainWindowAgainstModule, SetsAllSensorTypesAndReadsCh16) {
  start();
  w->setListIndex("Array_type_CH1", 12);  // NTC
  read("Command12");
  w->setListIndex("CHx", 15);
  read("Command27");
  EXPECT_EQ(w->listIndex("Array_type_CH1"), 12);
  read("Command11");  // an NTC near room temperature: some 10 kOhm
  EXPECT_GT(text("resistance").toInt(), 7000) << text("resistance").toStdString();
  EXPECT_LT(text("resistance").toInt(), 14000) << text("resistance").toStdString();
}

TEST_F(MainWindowAgainstModule, OpenSensorShowsError) {
  sim::BackgroundModule::Config c;
  c.module.openSensors.set(4);
  start(c);
  w->setListIndex("CHx", 4);
  read("Command8");
  EXPECT_EQ(text("CH1"), "错误");
  w->setListIndex("CHx", 5);
  read("Command8");
  EXPECT_NE(text("CH1"), "错误");
}

TEST_F(MainWindowAgainstModule, WrongCrcLeavesTheFieldBlank) {
  sim::BackgroundModule::Config c;
  c.loop.faults.badCrc.kind = sim::When::Kind::Always;
  start(c);
  w->setListIndex("CHx", 0);
  click("Command8");
  ASSERT_TRUE(module->waitForLog("TX ", 10s));  // the module did answer
  QTest::qWait(800);                           // past the handling of any reply
  EXPECT_EQ(text("CH1"), " ");
  EXPECT_EQ(received(), 0);
}

TEST_F(MainWindowAgainstModule, SplitReplyIsHandledOnce) {
  sim::BackgroundModule::Config c;
  c.loop.faults.split.kind = sim::When::Kind::Always;
  c.loop.faults.splitGapMs = 200;  // longer than the port object's silence
  start(c);
  w->setListIndex("CHx", 0);
  read("Command8");
  bool ok = false;
  text("CH1").toDouble(&ok);
  EXPECT_TRUE(ok) << text("CH1").toStdString();
  QTest::qWait(800);
  EXPECT_EQ(received(), 1);
  EXPECT_TRUE(module->waitForLog("fault: split", 0ms));
}

TEST_F(MainWindowAgainstModule, WrongPcSpeedGetsNoAnswer) {
  start({}, 6 /* 19200 */);
  w->setListIndex("CHx", 0);
  click("Command8");
  EXPECT_TRUE(module->waitForLog("ignored: PC line 19200 bit/s", 10s));
  QTest::qWait(800);
  EXPECT_EQ(text("CH1"), " ");
  EXPECT_EQ(received(), 0);
}

}  // namespace
