/*
 * Drives the auto-detect front end with fake controls, a fake serial layer and a hand-moved clock,
 * so a scan over ports and speeds runs without hardware or real waiting. A click on Command1
 * starts an engine on its own timer; the host records the text lines it reports, and the tests
 * compare these with what the panel's controls show afterwards. A FakeModule, where a test has
 * one, answers the probe on a single port and speed. The fixture copies the window's life: idle
 * engine, then port object on load, and the engine released before the port object on unload.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "autodetect/AutoFind.h"
#include "autodetect/cAutoComm.h"
#include "tests/autodetect/ScanRig.h"
#include "tests/support/Recorders.h"

using adtest::FakeModule;
using testing::ElementsAre;

namespace {

class RecordingHost final : public autodetect::AutoFindHost {
 public:
  std::vector<QString> lines;
  std::vector<int32_t> kinds;
  void AppendMonitor(const QString& text) override { lines.push_back(text); }
  void SetRequestKind(int32_t kind) override { kinds.push_back(kind); }
};

class FrontEndTest : public ::testing::Test {
 protected:
  // Declared first and therefore destroyed last, after the timers created from it and the objects
  // that were given them.
  testsupport::ManualClock clock;
  testsupport::FakeSerialLayer sio;
  std::unique_ptr<testsupport::ManualTimer> pollTimer = clock.createTimer();
  std::unique_ptr<testsupport::ManualTimer> engineTimer = clock.createTimer();
  testsupport::FakeControls controls;
  RecordingHost host;
  std::unique_ptr<autodetect::AutoFindFrontEnd> frontEnd;
  std::unique_ptr<cComm> comm;
  int btClicks = 0;

  void SetUp() override {
    controls.addText("CH1", "25.0");
    controls.addText("just1", "3");
    controls.addText("fhGPRSaddr", "1");
    controls.addText("Command1");
    controls.addList("bt", {"不支持", "不支持", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
                            "57600", "115200"});
    // Index 5 is 9600 in this list and in Combt, whose entries line up from 1200 onwards. Tests
    // that expect "9600" at the end rely on this start value.
    controls.controls["bt"].index = 5;
    controls.controls["bt"].onClick = [this] { ++btClicks; };
    controls.addList("Combt", {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
                               "57600", "115200"});
    controls.controls["Combt"].index = 5;
    // Window load: idle engine first, then the port object.
    frontEnd = std::make_unique<autodetect::AutoFindFrontEnd>(controls, host, clock, *engineTimer);
    frontEnd->CreateIdleEngine();
    comm = std::make_unique<cComm>(sio, clock);
    comm->InitObject(pollTimer.get());
    frontEnd->SetComm(comm.get());
  }

  void TearDown() override {
    // Window unload: the engine before the port object.
    if (frontEnd) frontEnd->ReleaseEngine();
    comm.reset();
    frontEnd.reset();
  }

  // Makes the ports openable and lists them in ComboPort, with the first one selected. The scan
  // does not follow this list: it also tries ports that are missing here, and those fail to open.
  void UsePorts(std::vector<int> ports) {
    std::vector<QString> items;
    for (int p : ports) {
      sio.usable.insert(p);
      items.push_back(QStringLiteral("COM%1").arg(p));
    }
    controls.addList("ComboPort", items);
    controls.controls["ComboPort"].index = 0;
  }

  int Completions() const {
    int n = 0;
    for (const auto& l : host.lines) n += l == QStringLiteral("检测完成!");
    return n;
  }
  // Waits for one more completion line than before, so it also works for a second scan in the same
  // test. A failed ASSERT here leaves only this helper; the test itself carries on.
  void RunToEnd() {
    const int before = Completions();
    ASSERT_TRUE(clock.advanceUntil([&] { return Completions() > before; }, 200000, 10));
  }
};

TEST_F(FrontEndTest, ScanAnsweredOnCom1At300) {
  UsePorts({1, 2});
  // Starts on COM2, so that COM1 at the end can only come from the scan.
  controls.controls["ComboPort"].index = 1;
  FakeModule module(clock, sio, *comm);
  module.baud = 300;
  frontEnd->Command1_Click();
  RunToEnd();
  EXPECT_THAT(host.lines, ElementsAre(QStringLiteral("开始检测: COM-1, 波特率 = 300"),
                                      QStringLiteral("收到: \r\n    ") +
                                          QString::fromStdString(Module1::GetHEXString(module.answer)),
                                      QStringLiteral("完成检测: COM-1, 波特率 = 300, 通讯正常"),
                                      QStringLiteral("检测完成!")));
  EXPECT_TRUE(host.lines[1].startsWith(QStringLiteral("收到: \r\n    01 03 0A 00 FA ")));
  EXPECT_EQ(controls.text("ComboPort"), "COM1");
  EXPECT_EQ(controls.text("Combt"), "300");
  EXPECT_TRUE(controls.isEnabled("Command1"));
  EXPECT_EQ(frontEnd->oAC(), nullptr);
  EXPECT_FALSE(comm->PortOpen());
  EXPECT_THAT(host.kinds, ElementsAre(-1));
}

TEST_F(FrontEndTest, OnlyCom3AndCom4UsableAnswerOnCom4) {
  UsePorts({3, 4});
  FakeModule module(clock, sio, *comm);
  module.port = 4;
  module.baud = 19200;
  frontEnd->Command1_Click();
  RunToEnd();
  // The index is a position in the list, not a port number: COM4 is the second entry of {3, 4}.
  EXPECT_EQ(controls.listIndex("ComboPort"), 1);
  EXPECT_EQ(controls.text("ComboPort"), "COM4");
  EXPECT_EQ(controls.text("Combt"), "19200");
  // Ports 1 and 2 do not open; COM3 times out at every speed it can open.
  const QString timeout = QStringLiteral("完成检测: COM-1, 波特率 = 300, 通讯超时");
  // A port that cannot be opened is still reported as a timeout, at the first speed only.
  EXPECT_EQ(host.lines[1], timeout);
  int com3Timeouts = 0;
  for (const auto& l : host.lines) com3Timeouts += l.startsWith(QStringLiteral("完成检测: COM-3,")) && l.endsWith(QStringLiteral("通讯超时"));
  // One less than the twelve entries of Combt.
  EXPECT_EQ(com3Timeouts, 11);
  EXPECT_EQ(host.lines[host.lines.size() - 2], QStringLiteral("完成检测: COM-4, 波特率 = 19200, 通讯正常"));
}

TEST_F(FrontEndTest, NoAnswerKeepsThePanelsChoices) {
  UsePorts({1, 2});
  controls.controls["ComboPort"].index = 1;
  frontEnd->Command1_Click();
  RunToEnd();
  // COM16 does not open, so its single attempt at 300 is the last one before the completion line.
  EXPECT_EQ(host.lines[host.lines.size() - 2], QStringLiteral("完成检测: COM-16, 波特率 = 300, 通讯超时"));
  EXPECT_EQ(controls.text("ComboPort"), "COM2");
  EXPECT_EQ(controls.text("Combt"), "9600");
  EXPECT_TRUE(controls.isEnabled("Command1"));
}

TEST_F(FrontEndTest, ClickBlanksTheFieldsAndStartsOneIntervalLater) {
  UsePorts({1});
  frontEnd->Command1_Click();
  EXPECT_EQ(controls.text("CH1"), " ");
  EXPECT_EQ(controls.text("just1"), " ");
  EXPECT_EQ(controls.text("fhGPRSaddr"), " ");
  EXPECT_EQ(controls.listIndex("bt"), 0);
  // Setting the list back to index 0 must also fire its click handler, exactly once.
  EXPECT_EQ(btClicks, 1);
  EXPECT_FALSE(controls.isEnabled("Command1"));
  EXPECT_THAT(host.kinds, ElementsAre(-1));
  ASSERT_NE(frontEnd->oAC(), nullptr);
  // Station 0, function 3, start register 0, five registers, then the two CRC bytes. Five
  // registers make the ten data bytes (0A) of the module's answer.
  EXPECT_THAT(frontEnd->oAC()->probe(), ElementsAre(0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18));
  EXPECT_TRUE(host.lines.empty());
  clock.advance(300);
  EXPECT_THAT(host.lines, ElementsAre(QStringLiteral("开始检测: COM-1, 波特率 = 300")));
}

TEST_F(FrontEndTest, SecondScanAfterAllOKUsesANewEngineAndTheSameProbe) {
  UsePorts({1});
  FakeModule module(clock, sio, *comm);
  module.baud = 600;
  const cAutoComm* idle = frontEnd->oAC();
  ASSERT_NE(idle, nullptr);
  frontEnd->Command1_Click();
  // QPointer turns null when the engine is destroyed, which lets the test watch the deletion
  // without touching freed memory.
  QPointer<cAutoComm> first = frontEnd->oAC();
  EXPECT_NE(first.data(), idle);
  RunToEnd();
  EXPECT_EQ(frontEnd->oAC(), nullptr);
  // Released with deleteLater; the event loop would delete it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  const size_t firstLines = host.lines.size();
  // Moves the speed off 600, so that the final check proves the second scan set it again.
  controls.setListIndex("Combt", 0);
  frontEnd->Command1_Click();
  ASSERT_NE(frontEnd->oAC(), nullptr);
  RunToEnd();
  std::vector<QString> second(host.lines.begin() + static_cast<long>(firstLines), host.lines.end());
  std::vector<QString> firstScan(host.lines.begin(), host.lines.begin() + static_cast<long>(firstLines));
  EXPECT_EQ(second, firstScan);
  EXPECT_EQ(controls.text("Combt"), "600");
  ASSERT_EQ(sio.written.size(), 4u);  // 300 and 600, twice
  for (const auto& w : sio.written) EXPECT_EQ(w, sio.written[0]);
  EXPECT_THAT(host.kinds, ElementsAre(-1, -1));
}

// No posted events are processed here, so deleteLater alone would never free the engines; the next
// click has to do it.
TEST_F(FrontEndTest, RetiredEnginesAreFreedWithoutAnEventLoop) {
  UsePorts({1});
  FakeModule module(clock, sio, *comm);
  module.baud = 300;
  QPointer<cAutoComm> idle = frontEnd->oAC();
  frontEnd->Command1_Click();
  QPointer<cAutoComm> first = frontEnd->oAC();
  RunToEnd();
  frontEnd->Command1_Click();  // frees what was let go before
  EXPECT_TRUE(idle.isNull());
  EXPECT_TRUE(first.isNull());
  EXPECT_NE(frontEnd->oAC(), nullptr);
}

TEST_F(FrontEndTest, UnloadDuringAScanStopsItCleanly) {
  UsePorts({1});
  frontEnd->Command1_Click();
  // The first attempt starts at 300 and nothing answers, so at 500 the engine is still waiting and
  // only the start line exists.
  clock.advance(500);
  ASSERT_EQ(host.lines.size(), 1u);
  frontEnd->ReleaseEngine();
  EXPECT_EQ(frontEnd->oAC(), nullptr);
  EXPECT_FALSE(engineTimer->enabled());
  comm.reset();
  clock.advance(5000);
  EXPECT_EQ(host.lines.size(), 1u);
}

// The front end, its engine and the port object are destroyed while the engine's own code is still
// on the call stack. Once the pump returns, the engine must not touch them: no probe is written
// and no further line appears.
TEST_F(FrontEndTest, WindowClosedWhileTheEngineLetsEventsRun) {
  UsePorts({1});
  frontEnd->Command1_Click();
  // Due with the first attempt, so it runs inside the engine's event pump.
  auto closer = clock.createTimer();
  QObject::connect(closer.get(), &platform::WindowTimer::tick, [&] {
    // Must come first: a second tick during the later advance would call ReleaseEngine through a
    // null frontEnd.
    closer->setEnabled(false);
    frontEnd->ReleaseEngine();
    comm.reset();
    frontEnd.reset();
  });
  closer->setInterval(300);
  closer->setEnabled(true);
  clock.advance(300);
  ASSERT_EQ(frontEnd, nullptr);
  EXPECT_GE(clock.pumpCalls(), 1);
  EXPECT_THAT(host.lines, ElementsAre(QStringLiteral("开始检测: COM-1, 波特率 = 300")));
  EXPECT_TRUE(sio.written.empty());
  EXPECT_FALSE(engineTimer->enabled());
  clock.advance(5000);
  EXPECT_EQ(host.lines.size(), 1u);
}

TEST_F(FrontEndTest, ClickBeforeThePortObjectExistsDoesNotCrash) {
  comm.reset();
  frontEnd->SetComm(nullptr);
  UsePorts({1});
  frontEnd->Command1_Click();
  RunToEnd();
  // With no port object each of the 16 ports gets one attempt, with a start and an end line, and
  // one completion line follows: 33 in all.
  EXPECT_EQ(host.lines.size(), 16u * 2 + 1);
  EXPECT_TRUE(controls.isEnabled("Command1"));
}

}  // namespace
