#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/PortResolver.h"
#include "platform/PortSettings.h"
#include "platform/SerialLayer.h"

// Where qv64k-cli gets its serial layer: the one place a platform's backend
// is chosen (POSIX today; a Windows backend goes in beside it).
namespace cli {

// The serial layer that numbers ports through `ports` ([Ports] first) and,
// on POSIX, the serial nodes of `devDir`. nullptr when this system has none.
std::unique_ptr<platform::SerialLayer> makeSerialLayer(platform::PortSettings& ports, const std::string& devDir);

// Every port number that has a device, as makeSerialLayer's layer numbers them.
std::vector<platform::PortMapping> listPorts(platform::PortSettings& ports, const std::string& devDir);
// The device behind one port number; empty when it has none.
std::string deviceOf(platform::PortSettings& ports, const std::string& devDir, int port);

}  // namespace cli
