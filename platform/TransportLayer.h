#pragma once
#include <array>
#include <memory>
#include <string>

#include "platform/PortResolver.h"
#include "platform/PortSettings.h"
#include "platform/SerialLayer.h"
#include "platform/TcpLink.h"

namespace platform {

// The serial layer with network ports beside the serial ones: a port whose
// [Ports] entry (or device text) is tcp://HOST:PORT or mbtcp://HOST:PORT is a
// TCP connection, every other port goes to the serial backend. So a
// network line is opened, read and written like a COM port, and the master
// learns from sio_transport() how to frame its requests.
//
// On a network port the line settings are those of the far end's serial
// line (a device server or gateway keeps its own): sio_ioctl checks and
// keeps them, the modem lines and flow control are accepted and do nothing.
class TransportLayer final : public SerialLayer {
 public:
  TransportLayer(std::unique_ptr<SerialLayer> serial, PortSettings& ports,
                 int connectTimeoutMs = TcpLink::kDefaultConnectTimeoutMs);
  ~TransportLayer() override;

  SERIAL_LAYER_OPERATIONS
  Transport sio_transport(int port) const override;
  std::string sio_lastError(int port) const override;

  // Network ports give up connecting while *cancel is true (TcpLink::setCancel).
  void setCancel(const std::atomic<bool>* cancel);
  // The open connection of a network port; nullptr for a serial or closed one.
  const TcpLink* link(int port) const;
  SerialLayer* serial() { return serial_.get(); }

 private:
  struct Net {
    std::unique_ptr<TcpLink> link;
    int baud = 0;
    int writeTimeoutMs = 1000;
  };
  Net* net(int port);
  const Net* net(int port) const;

  std::unique_ptr<SerialLayer> serial_;
  PortSettings& ports_;
  int connectTimeoutMs_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::array<Net, PortResolver::kLastPort + 1> nets_{};
  std::array<std::string, PortResolver::kLastPort + 1> openErrors_{};
};

}  // namespace platform
