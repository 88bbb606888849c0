#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/PortResolver.h"
#include "platform/PortSettings.h"
#include "platform/SerialLayer.h"

namespace platform {

// The serial layer on Linux/POSIX terminals. Port numbers are turned into
// devices by PortResolver at every sio_open. A port is held exclusively
// (TIOCEXCL and flock), runs raw with 8 data bits, and never blocks on read.
class PosixSerialLayer : public SerialLayer {
 public:
  // Negative results; 0 is success.
  enum Error {
    kErrNotOpen = -1,   // number out of 1..100 or port not open
    kErrNoDevice = -2,  // no device for the number
    kErrOpen = -3,      // the device did not open or is no terminal
    kErrBusy = -4,      // held by this or another program
    kErrParam = -5,     // bad argument (speed code, mode, mask, buffer)
    kErrSetup = -6,     // the driver refused a setting
    kErrHangUp = -7,    // line hung up or device gone; close and reopen
    kErrIo = -8,        // any other system error
  };
  static constexpr int kDefaultWriteTimeoutMs = 1000;

  explicit PosixSerialLayer(PortSettings& ports, std::string devDir = "/dev");
  ~PosixSerialLayer() override;
  PosixSerialLayer(const PosixSerialLayer&) = delete;
  PosixSerialLayer& operator=(const PosixSerialLayer&) = delete;

  SERIAL_LAYER_OPERATIONS

  const PortResolver& resolver() const { return resolver_; }
  PortResolver& resolver() { return resolver_; }
  // Every number that has a device, ascending.
  std::vector<PortMapping> mapping() const { return resolver_.mapping(); }
  // Device the port was opened on; empty when it is not open.
  std::string openDevice(int port) const;

  // Whether this user may open a device for reading and writing: 0 when
  // allowed, else the errno value of the refusal. Unset, the system is asked
  // (access(2)); tests, which run as root, put their own in.
  using AccessCheck = std::function<int(const std::string& device)>;
  void setAccessCheck(AccessCheck check) { accessCheck_ = std::move(check); }
  // The numbered devices that exist but that this user may not open (no read
  // and write permission, as a rule for want of the device's group). A busy
  // device is not among them.
  std::vector<PortMapping> deniedDevices() const;

  // Bit/s of a speed code of the library (0..19), -1 for any other code.
  static int speedOfCode(int baudCode);

 private:
  struct Port {
    int fd = -1;
    int baud = 0;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
    std::string device;
  };
  Port* openPort(int port);
  const Port* openPort(int port) const;
  int setModemLine(int port, int line, int state);

  std::array<Port, PortResolver::kLastPort + 1> ports_{};
  PortResolver resolver_;
  AccessCheck accessCheck_;
};

}  // namespace platform
