// Auto-find against the virtual module on a pseudo-terminal, with real timers,
// the POSIX serial layer and the request cycle.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "autodetect/AutoFind.h"
#include "autodetect/cAutoComm.h"
#include "platform/StoredSerialLayer.h"
#include "protocol/RequestCycle.h"
#include "sim/BackgroundModule.h"
#include "sim/LineSettings.h"
#include "tests/autodetect/ScanRig.h"  // PrintTo for QString
#include "tests/support/Recorders.h"

namespace {

// The test body spells the result out as COM3 and COM-3, so a new number here needs those texts
// changed too.
constexpr int kModulePort = 3;

// Stands in for the window: it keeps the monitor lines in order for the checks and passes the
// request kind on to the cycle.
class Host final : public autodetect::AutoFindHost {
 public:
  std::vector<QString> lines;
  std::function<void(int32_t)> onKind;
  void AppendMonitor(const QString& text) override { lines.push_back(text); }
  // The front end is built before the request cycle, so a kind set before onKind is filled in is
  // dropped.
  void SetRequestKind(int32_t kind) override {
    if (onKind) onKind(kind);
  }
};

class AutoFindE2E : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("dev"));  // no serial nodes: only the mapped port exists
    sim::BackgroundModule::Config cfg;
    // The module speaks at the speed under test, which the scan has to discover for itself.
    cfg.settings.comm.speedCode = static_cast<uint16_t>(sim::busCodeOfSpeed(GetParam()));
    cfg.settings.comm.station = 1;
    cfg.linkPath = (dir.path() + "/module").toStdString();
    std::string error;
    module = sim::BackgroundModule::start(cfg, error);
    ASSERT_NE(module, nullptr) << error;
    // Ties the port number to the module's link path. The serial layer below gets the same store
    // and key, and this is how COM3 leads to the pseudo-terminal.
    settings.save("qv64k", "Ports", QStringLiteral("COM%1").arg(kModulePort), QString::fromStdString(cfg.linkPath));

    sio = std::make_unique<platform::StoredSerialLayer>(settings, "qv64k", (dir.path() + "/dev").toStdString());
    // Three separate timers: one polls the port object, one drives the request cycle and one
    // belongs to the auto-find engine.
    pollTimer = std::make_unique<platform::QtWindowTimer>();
    timer1 = std::make_unique<platform::QtWindowTimer>();
    engineTimer = std::make_unique<platform::QtWindowTimer>();

    for (const char* t : {"CH1", "just1", "fhGPRSaddr", "Command1", "Slaveaddr", "txtMonitor"}) controls.addText(t);
    // Same station number as the module's settings above, so that the later temperature request is
    // addressed to it.
    controls.controls["Slaveaddr"].text = "1";
    controls.addList("bt", {"不支持", "不支持", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
                            "57600", "115200"});
    controls.addList("Combt", {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
                               "57600", "115200"});
    // Index 5 is 9600, neither of the speeds tested, so a right speed at the end must have come
    // from the scan.
    controls.controls["Combt"].index = 5;
    std::vector<QString> channels;
    for (int i = 1; i <= 16; ++i) channels.push_back(QStringLiteral("CH%1").arg(i));
    controls.addList("CHx", channels);

    // Window load order: idle engine, port object, port list.
    frontEnd = std::make_unique<autodetect::AutoFindFrontEnd>(controls, host, pump, *engineTimer);
    frontEnd->CreateIdleEngine();
    comm = std::make_unique<cComm>(*sio, ticks);
    comm->InitObject(pollTimer.get());
    frontEnd->SetComm(comm.get());
    cycle = std::make_unique<protocol::RequestCycle>(controls, boxes, "qv64k", *comm, *timer1);
    host.onKind = [this](int32_t k) { cycle->RequestKind = k; };

    std::vector<int32_t> ports;
    // The list comes from the real layer. With an empty dev folder it holds the mapped port alone,
    // which the test checks first.
    const int n = comm->GetComPortList(ports);
    std::vector<QString> items;
    for (int i = 0; i < n; ++i) items.push_back(QStringLiteral("COM%1").arg(ports[static_cast<size_t>(i)]));
    controls.addList("ComboPort", items);
  }

  // Also runs when SetUp stopped early, hence the check of frontEnd. The engine is released while
  // the port object still exists, the cycle goes before the port object it refers to, and the
  // module goes last.
  void TearDown() override {
    if (frontEnd) frontEnd->ReleaseEngine();
    cycle.reset();
    comm.reset();
    frontEnd.reset();
    module.reset();
  }

  QTemporaryDir dir;
  std::unique_ptr<sim::BackgroundModule> module;
  testsupport::MemorySettingsStore settings;
  testsupport::RecordingMessageBoxes boxes;
  std::unique_ptr<platform::StoredSerialLayer> sio;
  platform::SteadyTickSource ticks;
  platform::QtEventPump pump;
  std::unique_ptr<platform::QtWindowTimer> pollTimer, timer1, engineTimer;
  testsupport::FakeControls controls;
  Host host;
  std::unique_ptr<autodetect::AutoFindFrontEnd> frontEnd;
  std::unique_ptr<cComm> comm;
  std::unique_ptr<protocol::RequestCycle> cycle;
};

TEST_P(AutoFindE2E, ScanChoosesTheModulesPortAndSpeedAndATemperatureIsReadThere) {
  const int32_t speed = GetParam();
  ASSERT_EQ(controls.listCount("ComboPort"), 1);
  ASSERT_EQ(controls.listItem("ComboPort", 0), QStringLiteral("COM3"));

  frontEnd->Command1_Click();
  // Waits while Qt events run, without which the timers would not fire. A port tried at all speeds
  // takes roughly five seconds, so 30 s leaves a wide margin.
  const bool done = QTest::qWaitFor(
      [&] { return !host.lines.empty() && host.lines.back() == QStringLiteral("检测完成!"); }, 30000);
  std::string monitor;
  for (const auto& l : host.lines) monitor += l.toStdString() + "\n";
  ASSERT_TRUE(done) << monitor;

  EXPECT_EQ(controls.text("ComboPort"), QStringLiteral("COM3")) << monitor;
  EXPECT_EQ(controls.text("Combt"), QString::number(speed)) << monitor;
  const QString ok = QStringLiteral("完成检测: COM-3, 波特率 = %1, 通讯正常").arg(speed);
  ASSERT_GE(host.lines.size(), 4u);
  // The end of the monitor is read backwards: the last line says the scan is finished, the one
  // before names port and speed, and the third from the end shows the answer's bytes.
  EXPECT_EQ(host.lines[host.lines.size() - 2], ok) << monitor;
  // The answer: a station byte, function 03, 10 data bytes (5 registers), CRC.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^收到: \r\n    [0-9A-F]{2} 03 0A( [0-9A-F]{2}){12}$"))
                  .match(host.lines[host.lines.size() - 3])
                  .hasMatch())
      << monitor;
  // Adds 1 for a line that reports success; more than one would mean a wrong speed had been
  // accepted as well.
  int answered = 0;
  for (const auto& l : host.lines) answered += l.endsWith(QStringLiteral("通讯正常"));
  EXPECT_EQ(answered, 1) << monitor;
  EXPECT_FALSE(comm->PortOpen());
  EXPECT_TRUE(controls.isEnabled("Command1"));

  // "打开" with the chosen port and speed, then the temperature of CH1.
  const int port = controls.text("ComboPort").mid(3).toInt();
  const int baud = controls.text("Combt").toInt();
  // The scan left the port closed, so it is opened here with what the scan chose; mid(3) turned
  // "COM3" into 3. A result of 0 means it opened.
  ASSERT_EQ(comm->OpenComm(port, baud, 0, 0), 0);
  controls.setListIndex("CHx", 0);
  ASSERT_TRUE(cycle->PressButton("Command8"));
  // The reply arrives through timers, so the test waits for the field to fill instead of reading
  // it at once.
  const bool read = QTest::qWaitFor([&] { return controls.text("CH1").trimmed() != ""; }, 10000);
  ASSERT_TRUE(read) << controls.text("txtMonitor").toStdString();
  // Accepts a whole number or one decimal, with or without a minus sign, as the value itself is
  // not fixed here.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^-?\\d+(\\.\\d)?$")).match(controls.text("CH1")).hasMatch())
      << controls.text("CH1").toStdString();
  comm->CloseComm();
}

INSTANTIATE_TEST_SUITE_P(Speeds, AutoFindE2E, ::testing::Values(19200, 115200),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
