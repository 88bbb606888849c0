/*
 * Routes each port operation either to a TCP link held here or to the serial backend behind it.
 * The choice is made once, in sio_open, from the port's settings entry; after that the presence of
 * a link in nets_ decides, through net(), so a changed entry does not move an open port. Without a
 * serial backend, calls on ports that have no link mostly answer with an error code. Texts of
 * failed network opens stay in openErrors_ for sio_lastError, as the link that produced them is
 * gone by then.
 */
#include "platform/TransportLayer.h"

#include "platform/SystemSerialLayer.h"

namespace platform {

namespace {
constexpr int kErrNotOpen = -1, kErrNoDevice = -2, kErrBusy = -4, kErrParam = -5;
}  // namespace

TransportLayer::TransportLayer(std::unique_ptr<SerialLayer> serial, PortSettings& ports, int connectTimeoutMs)
    : serial_(std::move(serial)), ports_(ports), connectTimeoutMs_(connectTimeoutMs) {}

TransportLayer::~TransportLayer() {
  for (Net& n : nets_) n.link.reset();
}

TransportLayer::Net* TransportLayer::net(int port) {
  // The port number indexes nets_ directly, so the range check must come before the lookup.
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return nullptr;
  return nets_[port].link ? &nets_[port] : nullptr;
}

const TransportLayer::Net* TransportLayer::net(int port) const {
  return const_cast<TransportLayer*>(this)->net(port);
}

void TransportLayer::setCancel(const std::atomic<bool>* cancel) {
  // Kept for links that sio_open makes later; open ones get it too, since a write can connect
  // again.
  cancel_ = cancel;
  for (Net& n : nets_)
    if (n.link) n.link->setCancel(cancel);
}

int TransportLayer::sio_open(int port) {
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return kErrNotOpen;
  // Tested before the entry is read, so an open link stays busy even when its entry has changed.
  if (nets_[port].link) return kErrBusy;
  const std::string entry = trimmedEntry(ports_, port);
  if (!looksLikeNetAddress(entry)) return serial_ ? serial_->sio_open(port) : kErrNoDevice;
  std::string error;
  const auto address = parseNetAddress(entry, error);
  // Stored whatever the result, which replaces the text of an earlier attempt.
  openErrors_[port] = error;
  if (!address) return kErrNoDevice;
  auto link = std::make_unique<TcpLink>(*address, connectTimeoutMs_);
  // Must precede connect(), or the first connect could not be cancelled.
  link->setCancel(cancel_);
  if (int r = link->connect(); r != 0) {
    // The link is destroyed on return, so its text is copied out first; nets_ is untouched and the
    // port stays closed.
    openErrors_[port] = link->lastError();
    return r;
  }
  nets_[port] = Net{std::move(link), 0, 1000};
  return 0;
}

int TransportLayer::sio_close(int port) {
  if (Net* n = net(port)) {
    *n = Net{};
    return 0;
  }
  return serial_ ? serial_->sio_close(port) : kErrNotOpen;
}

int TransportLayer::sio_ioctl(int port, int baudCode, int mode) {
  Net* n = net(port);
  if (!n) return serial_ ? serial_->sio_ioctl(port, baudCode, mode) : kErrNotOpen;
  const int bps = SystemSerialLayer::speedOfCode(baudCode);
  // An unknown speed code or a mode bit outside the three masks is refused before anything
  // changes.
  if (bps < 0 || (mode & ~(kParityMask | kDataBitsMask | kStopBitsMask)) != 0) return kErrParam;
  n->baud = bps;
  return 0;
}

int TransportLayer::sio_flowctrl(int port, int mask) {
  if (net(port)) return 0;
  return serial_ ? serial_->sio_flowctrl(port, mask) : kErrNotOpen;
}

int TransportLayer::sio_DTR(int port, int state) {
  if (net(port)) return 0;
  return serial_ ? serial_->sio_DTR(port, state) : kErrNotOpen;
}

int TransportLayer::sio_RTS(int port, int state) {
  if (net(port)) return 0;
  return serial_ ? serial_->sio_RTS(port, state) : kErrNotOpen;
}

int TransportLayer::sio_getbaud(int port) {
  if (const Net* n = net(port)) return n->baud;
  return serial_ ? serial_->sio_getbaud(port) : kErrNotOpen;
}

int TransportLayer::sio_read(int port, uint8_t* buf, int len) {
  if (Net* n = net(port)) return n->link->read(buf, len);
  return serial_ ? serial_->sio_read(port, buf, len) : kErrNotOpen;
}

int TransportLayer::sio_waitInput(int port, int64_t timeoutUs) {
  if (Net* n = net(port)) return n->link->waitReadable(timeoutUs);
  return serial_ ? serial_->sio_waitInput(port, timeoutUs) : kErrNotOpen;
}

int TransportLayer::sio_write(int port, const uint8_t* buf, int len) {
  if (Net* n = net(port)) return n->link->write(buf, len, n->writeTimeoutMs);
  return serial_ ? serial_->sio_write(port, buf, len) : kErrNotOpen;
}

int TransportLayer::sio_SetWriteTimeouts(int port, int totalTimeoutMs) {
  if (Net* n = net(port)) {
    // Zero is accepted; a refused negative value leaves the previous time-out in force.
    if (totalTimeoutMs < 0) return kErrParam;
    n->writeTimeoutMs = totalTimeoutMs;
    return 0;
  }
  return serial_ ? serial_->sio_SetWriteTimeouts(port, totalTimeoutMs) : kErrNotOpen;
}

int TransportLayer::sio_GetWriteTimeouts(int port, int* totalTimeoutMs) {
  if (Net* n = net(port)) {
    if (!totalTimeoutMs) return kErrParam;
    *totalTimeoutMs = n->writeTimeoutMs;
    return 0;
  }
  return serial_ ? serial_->sio_GetWriteTimeouts(port, totalTimeoutMs) : kErrNotOpen;
}

Transport TransportLayer::sio_transport(int port) const {
  if (const Net* n = net(port)) return n->link->address().transport;
  return serial_ ? serial_->sio_transport(port) : Transport::SerialLine;
}

const TcpLink* TransportLayer::link(int port) const {
  const Net* n = net(port);
  return n ? n->link.get() : nullptr;
}

}  // namespace platform

namespace platform {
std::string TransportLayer::sio_lastError(int port) const {
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return {};
  // A failed open leaves no link, so the entry tells whether the failure was a network one.
  if (!nets_[port].link && !looksLikeNetAddress(trimmedEntry(ports_, port)))
    return serial_ ? serial_->sio_lastError(port) : std::string();
  return openErrors_[port];
}
}  // namespace platform
