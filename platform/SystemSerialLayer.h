#pragma once

// The serial layer of the system being built for. Both are made from the
// [Ports] entries (PortSettings) and the POSIX device folder, and offer
// mapping() and openDevice().
#ifdef _WIN32
#include "platform/WinSerialLayer.h"
#else
#include "platform/PosixSerialLayer.h"
#endif

#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
using SystemSerialLayer = WinSerialLayer;
#else
using SystemSerialLayer = PosixSerialLayer;
#endif

// Every port number that has a device, looked up afresh ([Ports] included).
inline std::vector<PortMapping> listSystemPorts(PortSettings& ports, const std::string& devDir = "/dev") {
#ifdef _WIN32
  return WinSerialLayer(ports, devDir).mapping();
#else
  return PortResolver(ports, devDir).mapping();
#endif
}

}  // namespace platform
