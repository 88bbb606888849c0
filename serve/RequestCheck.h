#pragma once
#include <cstdint>

#include "serve/LineAccess.h"

// What a client may ask of the module through the service, checked before
// anything goes on the line: the module's registers and the values it
// takes, as qv64k-cli checks its settings.
namespace serve {

// Modbus exception codes the server answers with itself.
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalAddress = 0x02;
inline constexpr uint8_t kIllegalValue = 0x03;
inline constexpr uint8_t kDeviceFailure = 0x04;
inline constexpr uint8_t kPathUnavailable = 0x0A;
inline constexpr uint8_t kTargetNoAnswer = 0x0B;

// 0 when `r` may go to the module; else the exception to answer.
// Reads: 1..125 registers, each one the module has. Writes: 1..123 values
// (function 10 hex), each to a register the module lets a PC write, with a
// value it takes (sensor type of the table, offset -12.8..12.7, enable 0 or
// 1, station 1..247, a bus speed, stop bits and parity the PC can follow,
// the restart and reset codes).
uint8_t checkRequest(const LineRequest& r);

// Whether the module has register `address` at all (what a read may ask).
bool moduleHasRegister(uint16_t address);

}  // namespace serve
