// The adapter pulled while the port is open, and while a scan runs, then put
// back: the main window offscreen with real Qt timers, cComm on the POSIX
// serial layer, the device a pty of the test's own behind a symlink that
// [Ports] names. Real time; every wait is bounded.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "platform/StoredSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "protocol/Messages.h"
#include "tests/hardening/PtyDevice.h"
#include "tests/support/RealWindow.h"
#include "ui/Services.h"
#include "ui/frmMain.h"

namespace {

constexpr int kAdapterPort = 5;
constexpr int kHandledMs = 10000;  // a reply is handled some 450 ms after it came; a loaded run is slower

struct CpuShare {
  double cpuMs = 0, wallMs = 0;
  double percent() const { return wallMs > 0 ? 100.0 * cpuMs / wallMs : 0; }
};

// CPU time of the process over about a second of the event loop running.
CpuShare MeasureIdle(int ms = 1000) {
  QElapsedTimer wall;
  const double cpu0 = hardening::ProcessCpuMs();
  wall.start();
  QTest::qWait(ms);
  return {hardening::ProcessCpuMs() - cpu0, static_cast<double>(wall.nsecsElapsed()) / 1e6};
}

class AdapterPulled : public ::testing::Test, protected testsupport::RealWindow {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("dev"));  // no other serial nodes
    link = (dir.path() + "/usb-adapter").toStdString();
    mapPort(kAdapterPort, link);
    plug();
    loadWindow((dir.path() + "/dev").toStdString());
    ASSERT_EQ(w->listCount("ComboPort"), 1);
    ASSERT_EQ(w->listItem("ComboPort", 0), QStringLiteral("COM%1").arg(kAdapterPort));
    w->setListIndex("ComboPort", 0);
    w->setListIndex("Combt", 5);  // 9600, the module's speed
  }
  void TearDown() override {
    w.reset();
    module.reset();
    device.reset();
  }
  // A device at the link: a new pty each time, as a re-plugged adapter is.
  void plug() {
    module.reset();
    std::string err;
    device = hardening::PtyDevice::create(link, err);
    ASSERT_TRUE(device) << err;
    module = std::make_unique<hardening::AnsweringModule>(*device);
  }
  void unplug() {
    module.reset();
    device->unplug();
  }
  int count(const QString& s) const { return w->text("txtMonitor").count(s); }
  int received() const { return count(protocol::Messages::ReceivedLabel()); }
  std::string monitor() const { return w->text("txtMonitor").toStdString(); }
  // Reads the CH1 temperature and waits for its reply to be handled.
  void readTemperature() {
    const int before = received();
    w->setListIndex("CHx", 0);
    click("Command8");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received() > before; }, kHandledMs)) << monitor();
    bool ok = false;
    w->text("CH1").toDouble(&ok);
    EXPECT_TRUE(ok) << w->text("CH1").toStdString();
  }

  QTemporaryDir dir;
  std::string link;
  std::unique_ptr<hardening::PtyDevice> device;
  std::unique_ptr<hardening::AnsweringModule> module;
};

TEST_F(AdapterPulled, WhileOpenTheToolStaysIdleAndWorksAgainAfterCloseAndOpen) {
  EXPECT_EQ(w->control<QPushButton>("cmdOpenPort")->text(), QStringLiteral("打开"));
  EXPECT_EQ(w->control<QPushButton>("cmdClosePort")->text(), QStringLiteral("关闭"));
  click("cmdOpenPort");
  ASSERT_TRUE(w->oComm()->PortOpen());
  readTemperature();
  const CpuShare open = MeasureIdle();
  std::printf("idle with the port open: %.1f ms CPU in %.0f ms (%.2f%%)\n", open.cpuMs, open.wallMs, open.percent());

  unplug();
  QTest::qWait(200);  // some polls meet the hung-up line
  const CpuShare pulled = MeasureIdle();
  std::printf("idle after the adapter was pulled: %.1f ms CPU in %.0f ms (%.2f%%)\n", pulled.cpuMs, pulled.wallMs,
              pulled.percent());
  // A poll that spun on the hung-up line would take a whole core.
  EXPECT_LT(open.percent(), 10.0);
  EXPECT_LT(pulled.percent(), 10.0);
  EXPECT_TRUE(w->timerPCComm().enabled());  // the poll goes on, every 50 ms
  EXPECT_TRUE(w->oComm()->PortOpen());      // nothing tells the port object

  // A request now: written into the void, quietly, within its write time-out.
  const int sentBefore = count(protocol::Messages::SentLabel());
  QElapsedTimer t;
  t.start();
  w->setListIndex("CHx", 0);
  click("Command8");
  const qint64 clickMs = t.elapsed();
  std::printf("a read button with the adapter pulled returned after %lld ms\n", static_cast<long long>(clickMs));
  EXPECT_LT(clickMs, 1000);  // 512 ms at most at 9600 bit/s
  EXPECT_EQ(count(protocol::Messages::SentLabel()), sentBefore + 1);
  QTest::qWait(700);
  EXPECT_EQ(w->text("CH1"), QStringLiteral(" "));
  EXPECT_TRUE(boxes.shown.empty());

  // The window goes on: CLR, then "关闭".
  click("Command23");
  EXPECT_EQ(w->text("txtMonitor"), QStringLiteral(" "));
  click("cmdClosePort");
  EXPECT_FALSE(w->oComm()->PortOpen());
  // "打开" while the adapter is still away: it does not open, nothing hangs.
  t.restart();
  click("cmdOpenPort");
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_FALSE(w->oComm()->PortOpen());
  EXPECT_TRUE(w->isEnabled("cmdOpenPort"));

  // Back at the same path (a new pty behind the link): "打开" works, bytes flow.
  plug();
  click("cmdOpenPort");
  ASSERT_TRUE(w->oComm()->PortOpen());
  readTemperature();
  EXPECT_GE(module->replies(), 1);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(AdapterPulled, DuringAScanTheScanEndsAndFindsTheModuleOnceItIsBack) {
  // Pulled while the first probe on the adapter's port waits for its answer.
  bool pulled = false;
  QObject::connect(w->oComm(), &cComm::OnSend, [&](const std::vector<uint8_t>&) {
    if (!pulled && w->oComm()->portNo() == kAdapterPort) {
      pulled = true;
      unplug();
    }
  });
  const QString done = QStringLiteral("检测完成!");
  QElapsedTimer t;
  t.start();
  w->autoFind()->Command1_Click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return count(done) == 1; }, 20000)) << monitor();
  std::printf("scan with the adapter pulled ended after %lld ms\n", static_cast<long long>(t.elapsed()));
  EXPECT_TRUE(pulled);
  EXPECT_EQ(count(QStringLiteral("通讯正常")), 0) << monitor();
  EXPECT_EQ(count(QStringLiteral("完成检测: COM-5, 波特率 = 300, 通讯超时")), 1) << monitor();
  EXPECT_EQ(count(QStringLiteral("完成检测: COM-16, ")), 1) << monitor();
  EXPECT_FALSE(w->oComm()->PortOpen());
  const CpuShare after = MeasureIdle(500);
  EXPECT_LT(after.percent(), 10.0);

  // Back: the next scan finds the module at its port and speed.
  plug();
  click("Command23");
  w->autoFind()->Command1_Click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return count(done) == 1; }, 30000)) << monitor();
  EXPECT_EQ(count(QStringLiteral("完成检测: COM-5, 波特率 = 9600, 通讯正常")), 1) << monitor();
  EXPECT_EQ(w->text("ComboPort"), QStringLiteral("COM5"));
  EXPECT_EQ(w->text("Combt"), QStringLiteral("9600"));
  EXPECT_FALSE(w->oComm()->PortOpen());
}

}  // namespace
