/*
 * Checks serve::checkRequest on its own: a table pairs a request with the Modbus exception code
 * the check must return, 0 meaning that the request may go on to the line. The small helpers build
 * well-formed requests for functions 03, 06 and 0x10; rows that need a malformed request or
 * another function spell out the LineRequest themselves. No server, line or module runs, so a
 * failure here points at the check and the register map it uses. The rows also fix which answer
 * wins when a request breaks two rules.
 */
#include "serve/RequestCheck.h"

#include <gtest/gtest.h>

#include "codec/RegisterMap.h"

namespace {

namespace RM = RegisterMap;
using serve::LineRequest;

LineRequest read(uint16_t start, uint16_t count) { return {1, 0x03, start, count, {}}; }
LineRequest write(uint16_t address, uint16_t value) { return {1, 0x06, address, 1, {value}}; }
// The count is taken before the vector is moved from: a braced initializer is evaluated left to
// right, so v.size() still sees the values.
LineRequest writeMany(uint16_t start, std::vector<uint16_t> v) {
  return {1, 0x10, start, uint16_t(v.size()), std::move(v)};
}

// Offsets are in tenths in a signed 16-bit register: -128 passes as -12.8, while 128 is refused,
// so the upper end is 127.
TEST(RequestCheck, LetsThroughWhatTheModuleTakesAndNothingElse) {
  struct Row {
    const char* name;
    LineRequest r;
    uint8_t want;
  };
  // The order of the checks shows in some rows. 124 values are over Modbus's limit of 123 for
  // function 0x10 and also run past the 16 K values, and the answer is the value error. With a
  // count in range, the address comes first: offset base + 15 with two values leaves the block, so
  // the bad 300 is not what is reported. The read of 2 at 0xFFFF would end at 0x10000, which a
  // 16-bit sum would wrap to 0.
  const Row rows[] = {
      {"identity", read(0, 5), 0},
      {"station .. parity", read(RM::kStationAddress, 6), 0},
      {"a gap before the station", read(5, 1), serve::kIllegalAddress},
      {"across 0x24", read(RM::kParity, 3), serve::kIllegalAddress},
      {"every block", read(RM::kKValueBase, 16), 0},
      {"one past a block", read(RM::kKValueBase, 17), serve::kIllegalAddress},
      {"resistances", read(RM::kResistanceBase, 16), 0},
      {"125 registers the module lacks", read(0x2000, 125), serve::kIllegalAddress},
      {"no register", read(RM::kTemperatureBase, 0), serve::kIllegalValue},
      {"past 0xFFFF", read(0xFFFF, 2), serve::kIllegalAddress},
      {"type K", write(RM::kSensorTypeBase + 3, 0x10), 0},
      {"type 0x99", write(RM::kSensorTypeBase, 0x99), serve::kIllegalValue},
      {"offset -12.8", write(RM::kOffsetBase, uint16_t(-128)), 0},
      {"offset 12.8", write(RM::kOffsetBase, 128), serve::kIllegalValue},
      {"enable 1", write(RM::kEnableBase + 15, 1), 0},
      {"enable 2", write(RM::kEnableBase, 2), serve::kIllegalValue},
      {"K 65535", write(RM::kKValueBase, 65535), 0},
      {"B 0", write(RM::kBValueBase + 15, 0), 0},
      {"station 247", write(RM::kStationAddress, 247), 0},
      {"station 0", write(RM::kStationAddress, 0), serve::kIllegalValue},
      {"station 248", write(RM::kStationAddress, 248), serve::kIllegalValue},
      {"bus speed 9600", write(RM::kBusSpeed, 5), 0},
      {"bus speed code 1", write(RM::kBusSpeed, 1), serve::kIllegalValue},
      {"bus speed 43000 (no PC port runs it)", write(RM::kBusSpeed, 8), serve::kIllegalValue},
      {"two stop bits", write(RM::kStopBits, 2), 0},
      {"1.5 stop bits", write(RM::kStopBits, 1), serve::kIllegalValue},
      {"parity even", write(RM::kParity, 2), 0},
      {"parity 3", write(RM::kParity, 3), serve::kIllegalValue},
      {"restart", write(RM::kRestart, RM::kRestartValue), 0},
      {"restart, another code", write(RM::kRestart, 1), serve::kIllegalValue},
      {"reset the bus settings", write(RM::kResetCommParams, RM::kResetValue), 0},
      {"module temperature", write(RM::kModuleTemperature, 1), serve::kIllegalAddress},
      {"random id", write(RM::kRandomId, 1), serve::kIllegalAddress},
      {"identity", write(0, 1), serve::kIllegalAddress},
      {"a temperature", write(RM::kTemperatureBase, 1), serve::kIllegalAddress},
      {"a resistance", write(RM::kResistanceBase, 1), serve::kIllegalAddress},
      {"offsets in one frame", writeMany(RM::kOffsetBase, {1, 2, uint16_t(-3), 127}), 0},
      {"one bad offset among them", writeMany(RM::kOffsetBase, {1, 2, 300, 4}), serve::kIllegalValue},
      {"into the temperatures after the last K", writeMany(RM::kKValueBase + 15, {1, 2}), serve::kIllegalAddress},
      {"bad address wins over a bad value", writeMany(RM::kOffsetBase + 15, {300, 1}), serve::kIllegalAddress},
      {"count and values differ", LineRequest{1, 0x10, RM::kKValueBase, 2, {1}}, serve::kIllegalValue},
      {"124 values", writeMany(RM::kKValueBase, std::vector<uint16_t>(124, 1)), serve::kIllegalValue},
      {"06 with two values", LineRequest{1, 0x06, RM::kKValueBase, 2, {1, 2}}, serve::kIllegalValue},
      {"function 04", LineRequest{1, 0x04, RM::kTemperatureBase, 1, {}}, serve::kIllegalFunction},
  };
  // The trace names the row in a failure, and EXPECT lets the remaining rows run.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(serve::checkRequest(row.r), row.want);
  }
}

}  // namespace
