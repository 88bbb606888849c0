/*
 * Finds a serial port's latency timer in sysfs by the device's kernel name, and supplies the
 * command and the udev rule that set it to 1 ms.
 */
#include "diagnose/LatencyTimer.h"

#include <filesystem>
#include <fstream>

namespace diagnose {

std::optional<LatencyTimer> readLatencyTimer(const std::string& devicePath, const std::string& sysRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dev = fs::weakly_canonical(fs::path(devicePath), ec);
  // If the path cannot be resolved, the name is taken from it as given.
  if (ec) dev = devicePath;
  const std::string tty = dev.filename().string();
  if (tty.empty()) return std::nullopt;
  const fs::path file = fs::path(sysRoot) / "bus" / "usb-serial" / "devices" / tty / "latency_timer";
  if (!fs::exists(file, ec)) return std::nullopt;
  LatencyTimer t{tty, file.string(), std::nullopt};
  std::ifstream in(file);
  int ms = -1;
  // Text that is no number, or one outside 0 to 255, leaves ms empty; the timer is still returned
  // with its path.
  if (in >> ms && ms >= 0 && ms <= 255) t.ms = ms;
  return t;
}

std::string latencyCommand(const std::string& tty) {
  return "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + tty + "/latency_timer";
}

std::string latencyUdevRule() {
  return "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"";
}

}  // namespace diagnose
