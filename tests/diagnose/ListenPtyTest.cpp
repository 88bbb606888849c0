// listen on a bus that a libmodbus master polls, over real ptys: every
// transaction decoded, the CSV what the master read, and not one byte sent
// by listen. Real time; every wait is bounded.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"
#include "tests/diagnose/PtyBus.h"
#include "tests/sim/LibmodbusMaster.h"

namespace {

using clitest::lines;
using clitest::Ran;
using clitest::split;

struct Read {
  int station;
  std::vector<uint16_t> regs;
};

class ListenOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::BackgroundModule::Config config;
    sim::ModuleSettings base;
    base.comm.speedCode = static_cast<uint16_t>(sim::busCodeOfSpeed(115200));
    config.bus = sim::BackgroundModule::stations({1, 4}, base);
    std::string err;
    module = sim::BackgroundModule::start(std::move(config), err);
    ASSERT_TRUE(module) << err;
    bus = std::make_unique<diagtest::PtyBus>(module->path(), B115200);
    ASSERT_TRUE(bus->ok());
    home.write("qv64k.conf", "[Ports]\nCOM7=" + bus->listenerPath() + "\n");
    ports = std::make_unique<platform::IniPortSettings>(std::vector<std::string>{home.file("qv64k.conf")});
    harness.ports = ports.get();
    harness.clock = &clock;
    harness.devDir = devDir.path();
    harness.interrupted = &stop;
  }

  // listen runs while `master` drives the bus, and stops once it is done.
  Ran listenWhile(std::vector<std::string> args, const std::function<void()>& master) {
    Ran r;
    std::thread listener([&] { r = harness.run(args); });
    // listen opens its port before the first poll: its first lines would be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    master();
    // The last reply still on its way through the bus to listen.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    listener.join();
    return r;
  }

  // The PLC: reads the 16 temperatures of stations 1 and 4 in turn.
  std::vector<Read> poll(int rounds) {
    std::vector<Read> reads;
    LibmodbusMaster plc(bus->masterPath(), 115200, 1, 1);
    EXPECT_TRUE(plc.ok());
    if (!plc.ok()) return reads;
    for (int i = 0; i < rounds; ++i) {
      for (int station : {1, 4}) {
        plc.setSlave(station);
        uint16_t regs[16];
        EXPECT_EQ(modbus_read_registers(plc.ctx(), 0x28, 16, regs), 16) << modbus_strerror(errno);
        reads.push_back({station, std::vector<uint16_t>(regs, regs + 16)});
      }
    }
    return reads;
  }

  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<diagtest::PtyBus> bus;
  clitest::TempDir home, devDir;
  modbus::SteadyLineClock clock;
  std::unique_ptr<platform::IniPortSettings> ports;
  clitest::Harness harness;
  std::atomic<bool> stop{false};
};

std::string tenths(uint16_t reg) {
  const int v = static_cast<int16_t>(reg);
  const int a = v < 0 ? -v : v;
  return (v < 0 ? "-" : "") + std::to_string(a / 10) + "." + std::to_string(a % 10);
}

TEST_F(ListenOnABus, TheCsvIsWhatTheMasterReadAndListenSendsNothing) {
  std::vector<Read> reads;
  const Ran r = listenWhile({"listen", "--port", "COM7", "--baud", "115200", "--csv", "--seconds", "60"},
                            [&] { reads = poll(20); });
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(reads.size(), 40u);
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), reads.size() + 1) << r.out;
  EXPECT_EQ(rows[0].rfind("time,utc_offset_min,station,status,CH1,", 0), 0u);
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    const auto cells = split(rows[i + 1], ',');
    ASSERT_EQ(cells.size(), 21u) << rows[i + 1];
    EXPECT_EQ(cells[2], std::to_string(reads[i].station));
    EXPECT_EQ(cells[3], "ok");
    for (int c = 0; c < 16; ++c) EXPECT_EQ(cells[4 + c], tenths(reads[i].regs[c])) << "CH" << c + 1;
  }
  EXPECT_NE(r.err.find("station 1: 20 requests, 20 answered"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("station 4: 20 requests, 20 answered"), std::string::npos) << r.err;
  EXPECT_EQ(bus->bytesOnLine(), 40u * (8 + 37));
  EXPECT_EQ(bus->bytesFromListener(), 0u);
}

TEST_F(ListenOnABus, EveryTransactionIsALineAndEveryFrameARecord) {
  const std::string pcap = home.file("bus.pcap");
  size_t written = 0;
  const Ran r = listenWhile({"listen", "--port", "COM7", "--baud", "115200", "--pcap", pcap, "--seconds", "60"}, [&] {
    poll(5);
    LibmodbusMaster plc(bus->masterPath(), 115200, 1, 4);
    ASSERT_TRUE(plc.ok());
    EXPECT_EQ(modbus_write_register(plc.ctx(), 0x01F6, 4), 1);
    const uint16_t offsets[2] = {0xFFFB, 12};
    EXPECT_EQ(modbus_write_registers(plc.ctx(), 0x01F4, 2, offsets), 2);
    written = 2;
  });
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(written, 2u);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 12u) << r.out;
  for (size_t i = 0; i < 10; ++i) {
    const std::string who = i % 2 ? " station 4: CH1 " : " station 1: CH1 ";
    EXPECT_NE(out[i].find(who), std::string::npos) << out[i];
    EXPECT_NE(out[i].find(", CH16 "), std::string::npos) << out[i];
  }
  EXPECT_NE(out[10].find(" station 4: CH3 offset set to 0.4"), std::string::npos) << out[10];
  EXPECT_NE(out[11].find(" station 4: CH1 offset set to -0.5; CH2 offset set to 1.2"), std::string::npos) << out[11];
  // 24 bytes of header, then each frame after 16 of its own: 10 reads of
  // 8 + 37, a write of 8 + 8, one of 13 + 8.
  const std::string bytes = clitest::readText(pcap);
  EXPECT_EQ(bytes.size(), 24u + 10 * (16 + 8 + 16 + 37) + (16 + 8 + 16 + 8) + (16 + 13 + 16 + 8));
  EXPECT_EQ(bus->bytesFromListener(), 0u);
}

}  // namespace
