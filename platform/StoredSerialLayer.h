#pragma once
#include <QString>
#include <string>

#include "platform/PortSettings.h"
#include "platform/Seams.h"
#include "platform/SystemSerialLayer.h"

namespace platform {

// [Ports] read through the window's settings store.
class StoredPortSettings final : public PortSettings {
 public:
  StoredPortSettings(SettingsStore& settings, QString appName)
      : settings_(settings), appName_(std::move(appName)) {}
  std::string entry(int port) override;

 private:
  SettingsStore& settings_;
  QString appName_;
};

namespace detail {
// Built before the layer that refers to it.
struct StoredPortsHolder {
  StoredPortsHolder(SettingsStore& settings, QString appName) : storedPorts(settings, std::move(appName)) {}
  StoredPortSettings storedPorts;
};
}  // namespace detail

// The system's serial layer numbering ports through the settings store, as the
// window programs use it. devDir is where POSIX looks for serial nodes.
class StoredSerialLayer final : private detail::StoredPortsHolder, public SystemSerialLayer {
 public:
  StoredSerialLayer(SettingsStore& settings, QString appName, std::string devDir = "/dev")
      : StoredPortsHolder(settings, std::move(appName)), SystemSerialLayer(storedPorts, std::move(devDir)) {}
};

}  // namespace platform
