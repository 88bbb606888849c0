#pragma once
#include <array>
#include <string>
#include <vector>

#include "platform/PortResolver.h"
#include "platform/PortSettings.h"
#include "platform/SerialLayer.h"

namespace platform {

// The serial layer on Windows. Port n is the system's COMn ("\\.\COMn"), as
// every other Windows program numbers it; a [Ports] entry ("COM3=\\.\COM12")
// names another device for a number. Opened without sharing, so a port that
// another program holds does not open; a named object per device does the
// same between copies of our programs where the system does not enforce it
// (Wine lets a second process open a pty-backed COM port). Reads return at once;
// sio_waitInput waits in the driver (a read with time-outs) for the first byte.
class WinSerialLayer : public SerialLayer {
 public:
  // The same values as PosixSerialLayer's, so callers map both alike.
  enum Error {
    kErrNotOpen = -1,   // number out of 1..100 or port not open
    kErrNoDevice = -2,  // no device for the number
    kErrOpen = -3,      // the device did not open or is no serial port
    kErrBusy = -4,      // held by this or another program
    kErrParam = -5,     // bad argument (speed code, mode, mask, buffer)
    kErrSetup = -6,     // the driver refused a setting
    kErrHangUp = -7,    // device gone; close and reopen
    kErrIo = -8,        // any other system error
  };
  static constexpr int kDefaultWriteTimeoutMs = 1000;

  // devDir is where the POSIX backend looks for serial nodes; Windows names
  // its ports itself, so it is not used (the same constructor as there).
  explicit WinSerialLayer(PortSettings& ports, const std::string& devDir = {});
  ~WinSerialLayer() override;
  WinSerialLayer(const WinSerialLayer&) = delete;
  WinSerialLayer& operator=(const WinSerialLayer&) = delete;

  SERIAL_LAYER_OPERATIONS

  // Device path that sio_open opens for the number (UTF-8), empty when out of range.
  std::string devicePath(int port) const;
  // Numbers whose device the system knows (QueryDosDevice), ascending.
  std::vector<PortMapping> mapping() const;
  // Device the port was opened on; empty when it is not open.
  std::string openDevice(int port) const;
  // Last system error code of a failed call on this layer (GetLastError), for messages.
  unsigned long lastSystemError() const { return lastError_; }

  // Bit/s of a speed code of the library (0..19), -1 for any other code.
  static int speedOfCode(int baudCode);

 private:
  struct Port {
    void* handle = nullptr;  // HANDLE; nullptr when closed
    void* lock = nullptr;    // named mutex held while open
    int baud = 0;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
    bool dtr = true;
    bool rts = true;
    bool rtsHandshake = false;
    int held = -1;  // a byte that sio_waitInput took in, handed out first by sio_read
    std::string device;
  };
  Port* openPort(int port);
  const Port* openPort(int port) const;
  // readWaitMs 0: reads return at once; else they wait that long for a first byte.
  int applyTimeouts(Port& p, unsigned long readWaitMs = 0);
  int failWith(int code);

  std::array<Port, PortResolver::kLastPort + 1> ports_{};
  PortSettings& settings_;
  unsigned long lastError_ = 0;
};

}  // namespace platform
