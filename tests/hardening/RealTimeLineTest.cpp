// The tool's request cycle with real Qt timers against the virtual module's
// own slave loop (on its thread, faults drawn at random), and a write into a
// line that nobody reads. Real time over ptys; every wait is bounded.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sstream>

#include "platform/StoredSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "protocol/Messages.h"
#include "protocol/RequestCycle.h"
#include "serial/cComm.h"
#include "sim/BackgroundModule.h"
#include "tests/hardening/NoisyLine.h"
#include "tests/hardening/PtyDevice.h"
#include "tests/support/Recorders.h"

using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> ParseHex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

sim::When Chance(double p) {
  sim::When w;
  w.kind = sim::When::Kind::Chance;
  w.chance = p;
  return w;
}

struct Rig {
  QTemporaryDir dir;
  testsupport::MemorySettingsStore store;
  testsupport::RecordingMessageBoxes boxes;
  testsupport::FakeControls controls;
  platform::SteadyTickSource ticks;
  std::unique_ptr<platform::StoredSerialLayer> sio;
  platform::QtWindowTimer pollTimer, timer1;
  std::unique_ptr<cComm> comm;
  std::unique_ptr<protocol::RequestCycle> cycle;

  explicit Rig(const std::string& device) {
    store.save("qv64k", "Ports", "COM1", QString::fromStdString(device));
    sio = std::make_unique<platform::StoredSerialLayer>(store, "qv64k", (dir.path() + "/dev").toStdString());
    comm = std::make_unique<cComm>(*sio, ticks);
    comm->InitObject(&pollTimer);
    cycle = std::make_unique<protocol::RequestCycle>(controls, boxes, "qv64k", *comm, timer1);
    for (const char* t : {"CH1", "txtMonitor"}) controls.addText(t, " ");
    controls.addText("Slaveaddr", "1");
    std::vector<QString> channels;
    for (int i = 1; i <= 16; ++i) channels.push_back(QStringLiteral("CH%1").arg(i));
    controls.addList("CHx", channels);
  }
  ~Rig() { comm->CloseComm(); }
};

TEST(RealTimeNoisyLine, AgainstTheModuleLoopEveryGoodReplyIsDecodedAndNoBadOne) {
  sim::BackgroundModule::Config cfg;
  cfg.loop.pacing = false;
  cfg.loop.seed = 11;
  cfg.loop.faults.noAnswer = Chance(0.15);
  cfg.loop.faults.badCrc = Chance(0.25);
  cfg.loop.faults.garbage = Chance(0.25);
  cfg.loop.faults.split = Chance(0.3);
  cfg.loop.faults.splitGapMs = 20;  // the poll reads both halves as one burst
  cfg.module.openSensors.set(3);
  std::string err;
  auto module = sim::BackgroundModule::start(cfg, err);
  ASSERT_TRUE(module) << err;
  Rig rig(module->path());
  ASSERT_EQ(rig.comm->OpenComm(1, 9600, 0, 0), 0);
  int takes = 0;  // Timer1 ticks: each takes what came (after the cycle's own handler)
  QObject::connect(&rig.timer1, &platform::WindowTimer::tick, [&] { ++takes; });

  int good = 0, bad = 0, silent = 0;
  for (int i = 0; i < 12; ++i) {
    const size_t logBefore = module->log().size();
    const int takesBefore = takes;
    rig.controls.setText("txtMonitor", " ");
    rig.controls.setListIndex("CHx", i % 6);
    ASSERT_TRUE(rig.cycle->PressButton("Command8"));
    const QString afterSend = rig.controls.text("txtMonitor");
    // What the module put on the line for this request.
    std::vector<uint8_t> sent;
    bool answered = false, refused = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const auto log = module->log();
          for (size_t k = logBefore; k < log.size(); ++k) {
            if (const auto at = log[k].find(" TX "); at != std::string::npos) {
              sent = ParseHex(log[k].substr(at + 4));
              answered = true;
            }
            if (log[k].find("fault: no answer") != std::string::npos) refused = true;
          }
          return answered || refused;
        },
        10000));
    QString expected = afterSend;
    QString field = QStringLiteral(" ");
    if (answered && hardening::OracleGoodCrc(sent)) {
      ++good;
      const int v = static_cast<int16_t>(sent[3] << 8 | sent[4]);
      field = v == -2048 ? QStringLiteral("错误") : hardening::OracleTenths(v);
      expected += protocol::Messages::ReceivedLabel() + "\r\n" + hardening::OracleHex(sent) + "\r\n";
      EXPECT_TRUE(QTest::qWaitFor([&] { return rig.controls.text("txtMonitor") != afterSend; }, 10000));
      QTest::qWait(100);
    } else {
      ++(answered ? bad : silent);
      if (answered) {
        // Its bytes taken: a Timer1 tick since, nothing left, Timer1 at rest.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return takes > takesBefore && rig.comm->DataLen() == 0 && !rig.timer1.enabled(); }, 10000));
      } else {
        // Nothing comes: past where the handling would have been.
        QTest::qWait(600);
        EXPECT_TRUE(QTest::qWaitFor([&] { return rig.comm->DataLen() == 0 && !rig.timer1.enabled(); }, 10000));
      }
    }
    EXPECT_EQ(rig.controls.text("CH1"), field) << "cycle " << i;
    EXPECT_EQ(rig.controls.text("txtMonitor"), expected) << "cycle " << i;
    EXPECT_EQ(rig.comm->DataLen(), 0);
  }
  std::printf("against the module loop: %d good, %d bad, %d unanswered\n", good, bad, silent);
  EXPECT_GT(good, 0);
  EXPECT_GT(bad, 0);
  EXPECT_TRUE(rig.boxes.shown.empty());
}

TEST(StuckLine, AWriteThatCannotGoOutReturnsAfterItsTimeOutAndTheToolGoesOn) {
  std::string err;
  auto device = hardening::PtyDevice::create({}, err);
  ASSERT_TRUE(device) << err;
  Rig rig(device->slavePath());
  ASSERT_EQ(rig.comm->OpenComm(1, 9600, 0, 0), 0);
  // Nobody reads the device side: the line fills up.
  bool sentEvent = false;
  QObject::connect(rig.comm.get(), &cComm::OnSend, [&](const std::vector<uint8_t>&) { sentEvent = true; });
  QElapsedTimer t;
  t.start();
  rig.comm->SendData(std::vector<uint8_t>(512 * 1024, 0x00));
  const qint64 ms = t.elapsed();
  std::printf("a write into a full line returned after %lld ms\n", static_cast<long long>(ms));
  EXPECT_GE(ms, 400);   // it did wait for the line...
  EXPECT_LT(ms, 1500);  // ...for its 512 ms, not for ever
  EXPECT_TRUE(sentEvent);
  EXPECT_TRUE(rig.comm->PortOpen());

  // The device reads again: what got through is noise to it, then a request.
  device->read(1 << 20, 200ms);
  hardening::AnsweringModule module(*device);
  rig.controls.setListIndex("CHx", 0);
  ASSERT_TRUE(rig.cycle->PressButton("Command8"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controls.text("CH1") != " "; }, 10000))
      << rig.controls.text("txtMonitor").toStdString();
  bool ok = false;
  rig.controls.text("CH1").toDouble(&ok);
  EXPECT_TRUE(ok) << rig.controls.text("CH1").toStdString();
}

}  // namespace
