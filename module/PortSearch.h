#pragma once
#include <array>
#include <cstddef>

#include "modbus/Framing.h"

// What a search for a module tries, as the window's auto-detection does:
// COM1..COM16, on each these speeds in order, with a read of the identity
// registers sent to station 0, which every module answers.
namespace module {

inline constexpr int kSearchFirstPort = 1, kSearchLastPort = 16;
inline constexpr std::array<int, 11> kSearchSpeeds = {300,   600,   1200,  2400,  4800,  9600,
                                                      19200, 38400, 56000, 57600, 115200};

// 00 03 00 00 00 05 84 18.
modbus::Bytes searchProbe();
// The wait for an answer to a probe of `probeBytes` at `baud`: 4.5 times its
// line time (n x 10 / baud), rounded half to even, at least 100 ms.
int probeAnswerWaitMs(size_t probeBytes, int baud);

}  // namespace module
