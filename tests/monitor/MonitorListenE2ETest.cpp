// The monitor listening to a bus that a libmodbus master (a PLC) polls,
// offscreen over real ptys: the overview shows each station the master
// reads with the values it read, and the monitor sends not one byte.
// Real time; every wait is bounded by the event waited for.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <QCheckBox>
#include <QTableWidget>
#include <atomic>
#include <thread>

#include "module/ModuleMap.h"
#include "monitor/BusOverview.h"
#include "tests/diagnose/PtyBus.h"
#include "tests/monitor/MonitorRig.h"
#include "tests/sim/LibmodbusMaster.h"

namespace {

using monitortest::waitFor;

class MonitorListenE2E : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override {
    if (plc.joinable()) plc.join();
    TearDownRig();
    bus.reset();
  }
  QString cell(int station, int col) const {
    QTableWidget* t = w->overview()->table();
    const int row = w->overview()->rowOf(station);
    return row >= 0 && t->item(row, col) ? t->item(row, col)->text() : QString();
  }

  std::unique_ptr<diagtest::PtyBus> bus;
  std::thread plc;
};

TEST_F(MonitorListenE2E, TheOverviewShowsWhatTheMasterReadAndNothingIsSent) {
  sim::BackgroundModule::Config c;
  c.bus = sim::BackgroundModule::stations({2, 7});
  startModule(c);
  bus = std::make_unique<diagtest::PtyBus>(module->path(), B9600);
  ASSERT_TRUE(bus->ok());
  // The monitor's port is the listener's end of the bus.
  store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(monitortest::kPort),
             QString::fromStdString(bus->listenerPath()));
  openWindow();
  auto* listen = find<QCheckBox>("listenOnly");
  ASSERT_NE(listen, nullptr);
  listen->setChecked(true);
  connectAt(9600, 2, 0);

  // The PLC reads both stations' 16 temperatures until told to stop; the
  // monitor may miss the first reads (its port opens meanwhile), not the last.
  std::atomic<bool> stop{false}, failed{false};
  std::mutex m;
  std::map<int, std::vector<uint16_t>> last;
  std::atomic<int> rounds{0};
  plc = std::thread([&] {
    LibmodbusMaster master(bus->masterPath(), 9600, 1, 2);
    if (!master.ok()) {
      failed = true;
      return;
    }
    while (!stop) {
      for (int station : {2, 7}) {
        master.setSlave(station);
        uint16_t regs[16];
        if (modbus_read_registers(master.ctx(), 0x28, 16, regs) != 16) {
          failed = true;
          return;
        }
        std::lock_guard lock(m);
        last[station].assign(regs, regs + 16);
      }
      ++rounds;
    }
  });
  // Until both stations have rows with values, then a few rounds more.
  ASSERT_TRUE(waitFor([&] {
    return failed || (w->overview()->rowOf(2) >= 0 && w->overview()->rowOf(7) >= 0 &&
                      cell(7, monitor::BusOverview::kFirstChannelColumn) != "--");
  }));
  ASSERT_FALSE(failed);
  const int seen = rounds;
  ASSERT_TRUE(waitFor([&] { return failed || rounds >= seen + 3; }));
  stop = true;
  plc.join();
  ASSERT_FALSE(failed);

  EXPECT_EQ(w->overview()->stations(), (std::vector<int>{2, 7}));
  // What the line is doing: heard, not polled.
  EXPECT_EQ(text("linkState"), QStringLiteral("正在监听"));
  // The master's last reads, as the overview shows them: with no unit, as
  // the types were never heard.
  auto shows = [&](int station) {
    for (int ch = 0; ch < module::kChannels; ++ch) {
      const QString want = QString::fromStdString(module::tenthsText(module::asSigned(last[station][ch])));
      if (cell(station, monitor::BusOverview::kFirstChannelColumn + ch) != want) return false;
    }
    return true;
  };
  EXPECT_TRUE(waitFor([&] { return shows(2) && shows(7); }, 5000));
  for (int st : {2, 7})
    for (int ch = 0; ch < module::kChannels; ++ch)
      EXPECT_EQ(cell(st, monitor::BusOverview::kFirstChannelColumn + ch),
                QString::fromStdString(module::tenthsText(module::asSigned(last[st][ch]))))
          << "station " << st << " CH" << ch + 1 << ": " << cell(st, monitor::BusOverview::kFirstChannelColumn + ch).toStdString();

  click("disconnect");
  // Only the master's requests and the replies went over the line.
  EXPECT_EQ(bus->bytesFromListener(), 0u);
  EXPECT_EQ(bus->bytesOnLine(), static_cast<uint64_t>(rounds) * 2 * (8 + 37));
  // Nothing the master did not ask reached the module: only its reads.
  for (const std::string& line : module->log()) {
    if (line.find(" RX ") == std::string::npos) continue;
    EXPECT_NE(line.find(" 03 00 28 00 10 "), std::string::npos) << line;
  }
}

}  // namespace
