/*
 * Builds the identity read a module search sends and computes the wait for its answer.
 */
#include "module/PortSearch.h"

#include <cmath>

#include "module/ModuleMap.h"

namespace module {

modbus::Bytes searchProbe() { return stationProbe(0); }

modbus::Bytes stationProbe(uint8_t station) { return modbus::readRequest(station, kIdentityFirst, kIdentityCount); }

int probeAnswerWaitMs(size_t probeBytes, int baud) {
  if (baud <= 0) return 100;
  // 8 bytes at 300 baud give 1200 ms; at 9600 they give 37.5, raised to 100.
  const double ms = static_cast<double>(probeBytes) * 10.0 / static_cast<double>(baud) * 4.5 * 1000.0;
  const double r = std::nearbyint(ms);  // half to even
  return r < 100.0 ? 100 : static_cast<int>(r);
}

}  // namespace module
