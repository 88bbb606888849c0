// The virtual module behind a network and parity on a pty, checked with
// libmodbus, an independent implementation: its Modbus TCP master against the
// module as a gateway, and its RTU master with parity against the module on
// a pty, which sees parity only through the sender's input check (INPCK).
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <chrono>
#include <string>

#include "sim/BackgroundModule.h"
#include "tests/sim/LibmodbusMaster.h"

namespace {

std::unique_ptr<sim::BackgroundModule> gateway(sim::TcpEndpoint::Options o) {
  sim::BackgroundModule::Config c;
  c.module.seed = 3;
  c.tcp = o;
  std::string err;
  auto m = sim::BackgroundModule::start(c, err);
  EXPECT_TRUE(m) << err;
  return m;
}

TEST(ModuleAsGateway, AnswersAModbusTcpMasterUnderItsTransactionIds) {
  const auto m = gateway({.mode = sim::TcpEndpoint::Mode::ModbusTcp});
  ASSERT_TRUE(m);
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", m->tcp()->port());
  ASSERT_NE(ctx, nullptr);
  modbus_set_response_timeout(ctx, 10, 0);
  ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
  // libmodbus checks the transaction id, protocol, length and unit of each
  // reply; several in a row, reads and a write.
  modbus_set_slave(ctx, 1);
  uint16_t id[5] = {};
  EXPECT_EQ(modbus_read_registers(ctx, 0, 5, id), 5) << modbus_strerror(errno);
  EXPECT_EQ(id[0], 0x5156);  // "QV"
  uint16_t temps[16] = {};
  EXPECT_EQ(modbus_read_registers(ctx, 0x28, 16, temps), 16) << modbus_strerror(errno);
  EXPECT_EQ(modbus_write_register(ctx, 0xDC, 1), 1) << modbus_strerror(errno);  // CH1 sensor type K
  uint16_t type = 0;
  EXPECT_EQ(modbus_read_registers(ctx, 0xDC, 1, &type), 1);
  EXPECT_EQ(type, 1);
  // Another unit id gets no answer (a gateway whose slave is silent).
  modbus_set_slave(ctx, 9);
  modbus_set_response_timeout(ctx, 0, 300'000);
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, id), -1);
  // ... and the next request is answered under its own id, not the one before.
  modbus_set_slave(ctx, 1);
  modbus_set_response_timeout(ctx, 10, 0);
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, id), 1) << modbus_strerror(errno);
  modbus_close(ctx);
  modbus_free(ctx);
}

TEST(ModuleOnAPty, HearsOnlyTheParityItWasSetTo) {
  sim::BackgroundModule::Config c;
  c.settings.comm.parityCode = 2;  // even
  std::string err;
  const auto m = sim::BackgroundModule::start(c, err);
  ASSERT_TRUE(m) << err;
  uint16_t reg = 0;
  for (const auto& [parity, answers] : {std::pair{'E', true}, std::pair{'N', false}, std::pair{'O', false}}) {
    SCOPED_TRACE(parity);
    modbus_t* ctx = modbus_new_rtu(m->path().c_str(), 9600, parity, 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 1);
    if (answers) modbus_set_response_timeout(ctx, 10, 0);
    else modbus_set_response_timeout(ctx, 0, 300'000);
    ASSERT_EQ(modbus_connect(ctx), 0);
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &reg), answers ? 1 : -1);
    modbus_close(ctx);
    modbus_free(ctx);
  }
  EXPECT_TRUE(m->waitForLog("parity none, module 9600 8E1", std::chrono::seconds(1)));
  EXPECT_TRUE(m->waitForLog("parity odd, module 9600 8E1", std::chrono::seconds(1)));
}

}  // namespace
