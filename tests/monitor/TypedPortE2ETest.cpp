// The port box takes a network address typed into it: the window polls a
// virtual module served over TCP with no [Ports] entry for it. Offscreen,
// real time, bounded waits.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "module/ModuleMap.h"
#include "tests/monitor/MonitorRig.h"

namespace {

using monitortest::waitFor;

class TypedPort : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override { TearDownRig(); }
  void type(const QString& text) {
    auto* port = find<QComboBox>("port");
    ASSERT_NE(port, nullptr);
    port->lineEdit()->clear();
    QTest::keyClicks(port->lineEdit(), text);
  }
};

TEST_F(TypedPort, ATypedNetworkAddressIsPolledAndKeptForNextTime) {
  struct Row {
    const char* scheme;
    sim::TcpEndpoint::Mode mode;
  };
  for (const Row& row : {Row{"mbtcp", sim::TcpEndpoint::Mode::ModbusTcp}, Row{"tcp", sim::TcpEndpoint::Mode::Raw}}) {
    SCOPED_TRACE(row.scheme);
    w.reset();
    sim::BackgroundModule::Config c;
    c.tcp = sim::TcpEndpoint::Options{.mode = row.mode};
    startModule(c);
    // The module's text is tcp://127.0.0.1:N whatever its mode.
    const QString address =
        QStringLiteral("%1://127.0.0.1:%2").arg(row.scheme).arg(module->tcp()->port());
    openWindow();
    type(address);
    find<QComboBox>("period")->setCurrentIndex(/*60 s*/ 4);
    click("connect");
    ASSERT_TRUE(waitCycles(1)) << text("linkState").toStdString();
    w->refreshNow();
    const auto served = monitortest::servedTemperatures(*module);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(text("tileValue1"), QString::fromStdString(module::tenthsText(served[0][0])) + QStringLiteral(" °C"));
    EXPECT_TRUE(text("linkState").contains(QStringLiteral("正在轮询")));
    // No [Ports] entry was written for it; the choice itself is kept.
    EXPECT_EQ(store.get("qv64k", monitor::kSettingsSection, "Port", QString()), address);
    for (int n = 1; n <= 100; ++n)
      EXPECT_TRUE(store.get("qv64k", "Ports", QStringLiteral("COM%1").arg(n), QString()).isEmpty() ||
                  n == monitortest::kPort);
    click("disconnect");
    w.reset();
    openWindow();
    EXPECT_EQ(find<QComboBox>("port")->currentText(), address);
  }
}

TEST_F(TypedPort, TextThatIsNoPortIsToldAndNothingConnects) {
  openWindow();
  const struct {
    const char* typed;
    const char* said;
  } rows[] = {
      {"mbtcp://127.0.0.1", "网络端口有误"},
      {"tcp://:502", "网络端口有误"},
      {"COM77", "没有串口“COM77”"},
      {"/dev/nothing", "没有串口“/dev/nothing”"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.typed);
    type(QString::fromUtf8(r.typed));
    click("connect");
    EXPECT_TRUE(text("linkState").contains(QString::fromUtf8(r.said))) << text("linkState").toStdString();
    EXPECT_TRUE(find<QPushButton>("connect")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("disconnect")->isEnabled());
  }
}

}  // namespace
