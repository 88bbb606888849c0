/*
 * Picks the serial backend at compile time and answers port questions through a PortResolver built
 * anew for each call, so no port list is kept between calls. On Windows makeSerialLayer returns
 * nullptr, which callers must check.
 */
#include "cli/SerialLayerFactory.h"

#ifndef _WIN32
#include "platform/PosixSerialLayer.h"
#endif

namespace cli {

std::unique_ptr<platform::SerialLayer> makeSerialLayer(platform::PortSettings& ports, const std::string& devDir) {
#ifdef _WIN32
  (void)ports;
  (void)devDir;
  return nullptr;  // the Windows backend is made here
#else
  return std::make_unique<platform::PosixSerialLayer>(ports, devDir);
#endif
}

std::vector<platform::PortMapping> listPorts(platform::PortSettings& ports, const std::string& devDir) {
  return platform::PortResolver(ports, devDir).mapping();
}

std::string deviceOf(platform::PortSettings& ports, const std::string& devDir, int port) {
  return platform::PortResolver(ports, devDir).resolve(port);
}

}  // namespace cli
