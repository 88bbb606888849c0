#pragma once
#include <array>
#include <cstddef>

#include "modbus/Framing.h"

// What a search for a module tries: COM1..COM16, on each the speeds below in
// order, with a read of the identity registers sent to station 0, which every
// module answers. kSearchSpeeds is the window's auto-detection order (the
// monitor's auto-find keeps it).
namespace module {

inline constexpr int kSearchFirstPort = 1, kSearchLastPort = 16;
inline constexpr std::array<int, 11> kSearchSpeeds = {300,   600,   1200,  2400,  4800,  9600,
                                                      19200, 38400, 56000, 57600, 115200};

// The order qv64k-cli find tries them in: the common speeds first, then the
// rest, the legacy 300..2400 last.
inline constexpr std::array<int, 11> kFindSpeeds = {9600, 19200, 115200, 38400, 4800, 57600,
                                                    56000, 300,   600,    1200,  2400};
// After the probe to station 0, the one to the factory address: a standard
// Modbus slave takes station 0 for a broadcast and never answers it.
inline constexpr int kFactoryStation = 1;

// 00 03 00 00 00 05 84 18.
modbus::Bytes searchProbe();
// The same read of the identity registers at `station`.
modbus::Bytes stationProbe(uint8_t station);
// The wait for an answer to a probe of `probeBytes` at `baud`: 4.5 times its
// line time (n x 10 / baud), rounded half to even, at least 100 ms.
int probeAnswerWaitMs(size_t probeBytes, int baud);

}  // namespace module
