#pragma once
#include <cstdint>
#include <string>

namespace platform {

// What carries a port's bytes, which decides how the master frames requests:
// a serial line (or a TCP stream that tunnels one) takes RTU frames with
// their CRC; a Modbus TCP gateway takes the MBAP header and no CRC.
enum class Transport { SerialLine, RtuOverTcp, ModbusTcp };

// The fields of sio_ioctl's mode value: parity | data bits | stop bits codes.
inline constexpr int kParityMask = 0x38, kDataBitsMask = 0x03, kStopBitsMask = 0x04;

// The serial library the port object stands on. Every call takes the port
// number (1..100) first. 0 means success unless said otherwise.
class SerialLayer {
 public:
  virtual ~SerialLayer() = default;
  virtual int sio_open(int port) = 0;
  virtual int sio_close(int port) = 0;
  // baudCode: speed-table code 0..19; mode: parity | data bits | stop bits codes.
  virtual int sio_ioctl(int port, int baudCode, int mode) = 0;
  virtual int sio_flowctrl(int port, int mask) = 0;
  virtual int sio_DTR(int port, int state) = 0;
  virtual int sio_RTS(int port, int state) = 0;
  // Speed of the open port in bit/s; <= 0 when unknown.
  virtual int sio_getbaud(int port) = 0;
  // Returns at once: bytes placed in buf, 0 when none wait, negative on error
  // (port not open, device gone).
  virtual int sio_read(int port, uint8_t* buf, int len) = 0;
  // Returns when written or when the write time-out has run out.
  virtual int sio_write(int port, const uint8_t* buf, int len) = 0;
  virtual int sio_SetWriteTimeouts(int port, int totalTimeoutMs) = 0;
  virtual int sio_GetWriteTimeouts(int port, int* totalTimeoutMs) = 0;
  virtual Transport sio_transport(int /*port*/) const { return Transport::SerialLine; }
  // Why the last open of the port failed, in words, when the layer knows
  // more than its error code says (a network port: "connection refused").
  virtual std::string sio_lastError(int /*port*/) const { return {}; }
};

}  // namespace platform
