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

// The operations of the serial library the port object stands on, listed
// once for the interface below and for the declarations of the layers that
// implement it (SERIAL_LAYER_OPERATIONS in their class). Every call takes the
// port number (1..100) first. 0 means success unless said otherwise.
//   sio_ioctl      baudCode: speed-table code 0..19; mode: parity | data bits | stop bits codes
//   sio_getbaud    speed of the open port in bit/s; <= 0 when unknown
//   sio_read       returns at once: bytes placed in buf, 0 when none wait,
//                  negative on error (port not open, device gone)
//   sio_waitInput  returns once bytes wait to be read (1), or when timeoutUs
//                  has passed with none (0; a wait may also end early with 0);
//                  negative when the port is not open. A line that hung up
//                  counts as bytes waiting: the read that follows reports it.
//   sio_write      returns when written or when the write time-out has run out
#define PLATFORM_SERIAL_LAYER_LIST(OP)                          \
  OP(int, sio_open, (int port))                                 \
  OP(int, sio_close, (int port))                                \
  OP(int, sio_ioctl, (int port, int baudCode, int mode))        \
  OP(int, sio_flowctrl, (int port, int mask))                   \
  OP(int, sio_DTR, (int port, int state))                       \
  OP(int, sio_RTS, (int port, int state))                       \
  OP(int, sio_getbaud, (int port))                              \
  OP(int, sio_read, (int port, uint8_t* buf, int len))          \
  OP(int, sio_waitInput, (int port, int64_t timeoutUs))         \
  OP(int, sio_write, (int port, const uint8_t* buf, int len))   \
  OP(int, sio_SetWriteTimeouts, (int port, int totalTimeoutMs)) \
  OP(int, sio_GetWriteTimeouts, (int port, int* totalTimeoutMs))

#define PLATFORM_SERIAL_LAYER_PURE(result, name, params) virtual result name params = 0;
#define PLATFORM_SERIAL_LAYER_OVERRIDE(result, name, params) result name params override;
// In the class of a layer: every operation of the list, declared as an override.
#define SERIAL_LAYER_OPERATIONS PLATFORM_SERIAL_LAYER_LIST(PLATFORM_SERIAL_LAYER_OVERRIDE)

class SerialLayer {
 public:
  virtual ~SerialLayer() = default;
  PLATFORM_SERIAL_LAYER_LIST(PLATFORM_SERIAL_LAYER_PURE)
  virtual Transport sio_transport(int /*port*/) const { return Transport::SerialLine; }
  // Why the last open of the port failed, in words, when the layer knows
  // more than its error code says (a network port: "connection refused").
  virtual std::string sio_lastError(int /*port*/) const { return {}; }
};

}  // namespace platform
