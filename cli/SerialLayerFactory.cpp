#include "cli/SerialLayerFactory.h"

#include "platform/SystemSerialLayer.h"

namespace cli {

std::unique_ptr<platform::SerialLayer> makeSerialLayer(platform::PortSettings& ports, const std::string& devDir) {
#ifdef _WIN32
  (void)devDir;  // Windows names its ports itself
  return std::make_unique<platform::WinSerialLayer>(ports);
#else
  return std::make_unique<platform::PosixSerialLayer>(ports, devDir);
#endif
}

std::vector<platform::PortMapping> listPorts(platform::PortSettings& ports, const std::string& devDir) {
#ifdef _WIN32
  (void)devDir;
  return platform::WinSerialLayer(ports).mapping();
#else
  return platform::PortResolver(ports, devDir).mapping();
#endif
}

std::string deviceOf(platform::PortSettings& ports, const std::string& devDir, int port) {
#ifdef _WIN32
  (void)devDir;
  return platform::WinSerialLayer(ports).devicePath(port);
#else
  return platform::PortResolver(ports, devDir).resolve(port);
#endif
}

}  // namespace cli
