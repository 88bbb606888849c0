#pragma once
#include <optional>
#include <string>

// The latency timer of a USB serial adapter (FTDI and alike), as the kernel
// shows it: <sys>/bus/usb-serial/devices/<tty>/latency_timer.
namespace diagnose {

struct LatencyTimer {
  std::string tty;   // "ttyUSB0"
  std::string path;  // the sysfs file
  std::optional<int> ms;  // its value; nullopt when it cannot be read
};

// The timer behind a port's device path (links such as /dev/serial/by-id/...
// followed); nullopt when the device is no USB serial adapter with one.
// `sysRoot` is "/sys" but for tests.
std::optional<LatencyTimer> readLatencyTimer(const std::string& devicePath, const std::string& sysRoot = "/sys");

// How to set it to 1 ms now, and for good.
std::string latencyCommand(const std::string& tty);
std::string latencyUdevRule();

}  // namespace diagnose
