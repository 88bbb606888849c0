#pragma once
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/PortSettings.h"

namespace platform {

struct PortMapping {
  int port;            // n of "COM"n
  std::string device;  // path that is opened
  bool fromSettings;   // true when [Ports] names it
};

// Turns port numbers 1..100 into device paths. [Ports] entries of the settings
// store ("COM3=/dev/ttyUSB0") come first; the free numbers then go, in order,
// to the serial nodes that exist: ttyS0, ttyS1, ... (up to the first missing
// one), then ttyUSB0..., then ttyACM0.... A node that [Ports] already names is
// not numbered again. The device folder is looked at afresh every time, so an
// adapter plugged in later is found; [Ports] is read at most once a second
// (the port list opens all 100 numbers in a row, and each read of the store
// costs about as much as the folder look-up itself).
class PortResolver {
 public:
  static constexpr int kFirstPort = 1;
  static constexpr int kLastPort = 100;

  PortResolver(PortSettings& ports, std::string devDir = "/dev");

  // Device path of the port, empty when the number has none.
  std::string resolve(int port) const;
  // Every number that has a device, ascending.
  std::vector<PortMapping> mapping() const;

  const std::string& devDir() const { return devDir_; }
  // How long [Ports] entries once read are used; 0 reads them every time.
  void setOverrideCacheMs(int ms) { cacheMs_ = ms; }

 private:
  const std::map<int, std::string>& overrides() const;
  std::map<int, std::string> readOverrides() const;
  std::vector<std::string> autoDevices(const std::map<int, std::string>& overrides) const;

  PortSettings& ports_;
  std::string devDir_;
  int cacheMs_ = 1000;
  mutable std::map<int, std::string> cached_;
  mutable std::chrono::steady_clock::time_point readAt_{};
  mutable bool haveCache_ = false;
};

}  // namespace platform
