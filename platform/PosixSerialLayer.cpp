#include "platform/PosixSerialLayer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/PosixTermios2.h"

namespace platform {

namespace {

struct SpeedEntry {
  int bps;
  speed_t constant;  // 0: no B constant, set through termios2
};

// Indexed by the library's speed code.
constexpr SpeedEntry kSpeeds[20] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
    {4800, B4800},     {7200, 0},         {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Parity codes of the mode value.
constexpr int kParityNone = 0, kParityOdd = 8, kParityEven = 24, kParityMark = 40, kParitySpace = 56;

// Flow-control mask: 1 CTS, 2 RTS (one flag on Linux), 4 Xon/Xoff out, 8 in.
constexpr int kFlowHw = 0x03, kFlowXon = 0x04, kFlowXoff = 0x08;

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

}  // namespace

int PosixSerialLayer::speedOfCode(int baudCode) {
  if (baudCode < 0 || baudCode >= static_cast<int>(std::size(kSpeeds))) return -1;
  return kSpeeds[baudCode].bps;
}

PosixSerialLayer::PosixSerialLayer(PortSettings& ports, std::string devDir) : resolver_(ports, std::move(devDir)) {}

std::vector<PortMapping> PosixSerialLayer::deniedDevices() const {
  std::vector<PortMapping> out;
  for (const PortMapping& m : resolver_.mapping()) {
    struct stat st {};
    if (::stat(m.device.c_str(), &st) != 0) continue;  // missing: nothing to open
    const int refusal = accessCheck_ ? accessCheck_(m.device)
                                     : (::access(m.device.c_str(), R_OK | W_OK) == 0 ? 0 : errno);
    if (refusal == EACCES || refusal == EPERM) out.push_back(m);
  }
  return out;
}

PosixSerialLayer::~PosixSerialLayer() {
  for (int n = PortResolver::kFirstPort; n <= PortResolver::kLastPort; ++n)
    if (ports_[n].fd >= 0) sio_close(n);
}

PosixSerialLayer::Port* PosixSerialLayer::openPort(int port) {
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return nullptr;
  Port& p = ports_[port];
  return p.fd >= 0 ? &p : nullptr;
}

const PosixSerialLayer::Port* PosixSerialLayer::openPort(int port) const {
  return const_cast<PosixSerialLayer*>(this)->openPort(port);
}

std::string PosixSerialLayer::openDevice(int port) const {
  const Port* p = openPort(port);
  return p ? p->device : std::string();
}

int PosixSerialLayer::sio_open(int port) {
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return kErrNotOpen;
  if (ports_[port].fd >= 0) return kErrBusy;
  // Fresh at every open, so an adapter plugged in since is found.
  const std::string device = resolver_.resolve(port);
  if (device.empty()) return kErrNoDevice;

  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? kErrBusy : kErrOpen;
  // flock first: a failed open must not touch the holder's TIOCEXCL. flock also
  // stops root and a second descriptor of this process, which TIOCEXCL lets by.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kErrBusy;
  }
  struct termios tio {};
  if (::tcgetattr(fd, &tio) != 0) {  // not a terminal (plain file, fifo...)
    ::close(fd);
    return kErrOpen;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return kErrOpen;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return kErrSetup;
  }
  // Start empty, as a freshly opened port does elsewhere.
  ::tcflush(fd, TCIOFLUSH);

  Port& p = ports_[port];
  p.fd = fd;
  p.device = device;
  p.writeTimeoutMs = kDefaultWriteTimeoutMs;
  const int speed = posix::readOutputSpeed(fd);
  p.baud = speed > 0 ? speed : 0;
  return 0;
}

int PosixSerialLayer::sio_close(int port) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  // Queued output would make close() wait for it (up to the driver's closing
  // wait); what was not sent by now is not wanted.
  ::tcflush(p->fd, TCIOFLUSH);
  ::ioctl(p->fd, TIOCNXCL);
  ::close(p->fd);  // also releases the flock
  *p = Port{};
  return 0;
}

int PosixSerialLayer::sio_ioctl(int port, int baudCode, int mode) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  const int bps = speedOfCode(baudCode);
  if (bps < 0 || (mode & ~(kParityMask | kDataBitsMask | kStopBitsMask)) != 0) return kErrParam;

  tcflag_t parity = 0;
  switch (mode & kParityMask) {
    case kParityNone: parity = 0; break;
    case kParityOdd: parity = PARENB | PARODD; break;
    case kParityEven: parity = PARENB; break;
    case kParityMark: parity = PARENB | PARODD | CMSPAR; break;
    case kParitySpace: parity = PARENB | CMSPAR; break;
    default: return kErrParam;
  }
  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};

  struct termios tio {};
  if (::tcgetattr(p->fd, &tio) != 0) return kErrIo;
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CIBAUD);
  tio.c_cflag |= kSizes[mode & kDataBitsMask] | parity | ((mode & kStopBitsMask) ? CSTOPB : 0);
  // Parity checked on input too; it is also how the far end of a pty, which
  // drops PARENB, can tell even parity from none.
  if (parity) tio.c_iflag |= INPCK;
  else tio.c_iflag &= ~INPCK;
  const speed_t constant = kSpeeds[baudCode].constant;
  if (constant != 0) {
    ::cfsetispeed(&tio, constant);
    ::cfsetospeed(&tio, constant);
  }
  if (::tcsetattr(p->fd, TCSANOW, &tio) != 0) {
    // A pty takes everything but the parity bit; when nothing else changed,
    // glibc reports that as EINVAL although all the rest is set: that is a
    // pty working, not a refusal.
    struct termios back {};
    constexpr tcflag_t kDropped = PARENB | CSIZE;
    if (errno != EINVAL || !parity || ::tcgetattr(p->fd, &back) != 0 ||
        (back.c_cflag & ~kDropped) != (tio.c_cflag & ~kDropped) || back.c_iflag != tio.c_iflag)
      return kErrSetup;
  }
  if (constant == 0 && posix::setArbitrarySpeed(p->fd, bps) != 0) return kErrSetup;

  // tcsetattr succeeds when any part was taken: check that the speed was.
  const int actual = posix::readOutputSpeed(p->fd);
  if (actual <= 0 || std::abs(actual - bps) * 50 > bps) return kErrSetup;  // over 2% off
  p->baud = bps;
  return 0;
}

int PosixSerialLayer::sio_flowctrl(int port, int mask) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (mask & ~(kFlowHw | kFlowXon | kFlowXoff)) return kErrParam;
  struct termios tio {};
  if (::tcgetattr(p->fd, &tio) != 0) return kErrIo;
  tio.c_cflag &= ~CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (mask & kFlowHw) tio.c_cflag |= CRTSCTS;
  if (mask & kFlowXon) tio.c_iflag |= IXON;
  if (mask & kFlowXoff) tio.c_iflag |= IXOFF;
  return ::tcsetattr(p->fd, TCSANOW, &tio) == 0 ? 0 : kErrSetup;
}

int PosixSerialLayer::setModemLine(int port, int line, int state) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  int bits = line;
  if (::ioctl(p->fd, state ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
  // Pseudo-terminals have no modem lines: nothing to set is no failure.
  if (errno == ENOTTY || errno == EINVAL) return 0;
  return errno == EIO ? kErrHangUp : kErrIo;
}

int PosixSerialLayer::sio_DTR(int port, int state) { return setModemLine(port, TIOCM_DTR, state); }

int PosixSerialLayer::sio_RTS(int port, int state) { return setModemLine(port, TIOCM_RTS, state); }

int PosixSerialLayer::sio_getbaud(int port) {
  const Port* p = openPort(port);
  return p ? p->baud : kErrNotOpen;
}

int PosixSerialLayer::sio_read(int port, uint8_t* buf, int len) {
  const Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (len < 0 || (len > 0 && !buf)) return kErrParam;
  if (len == 0) return 0;
  const ssize_t n = ::read(p->fd, buf, static_cast<size_t>(len));
  if (n > 0) return static_cast<int>(n);
  // With O_NONBLOCK and VMIN 1 an empty queue is EAGAIN; 0 bytes means the
  // line hung up. Reported every time, never retried here.
  if (n == 0) return kErrHangUp;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return errno == EIO ? kErrHangUp : kErrIo;
}

int PosixSerialLayer::sio_waitInput(int port, int64_t timeoutUs) {
  const Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  // ppoll, not poll: the silence before a request is 1.75 ms at high speeds,
  // which whole milliseconds would stretch.
  const int64_t us = std::max<int64_t>(0, timeoutUs);
  const timespec wait{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  pollfd pfd{p->fd, POLLIN, 0};
  const int r = ::ppoll(&pfd, 1, &wait, nullptr);
  // A hang-up or an error is for the read to report; EINTR is an early end.
  return r > 0 ? 1 : 0;
}

int PosixSerialLayer::sio_write(int port, const uint8_t* buf, int len) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (len < 0 || (len > 0 && !buf)) return kErrParam;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p->writeTimeoutMs);

  int done = 0;
  while (done < len) {
    const ssize_t w = ::write(p->fd, buf + done, static_cast<size_t>(len - done));
    if (w > 0) {
      done += static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ::tcflush(p->fd, TCOFLUSH);
      return errno == EIO ? kErrHangUp : kErrIo;
    }
    const int left = msLeft(deadline);
    if (left == 0) break;
    struct pollfd pfd {p->fd, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, left);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      ::tcflush(p->fd, TCOFLUSH);
      return kErrHangUp;
    }
  }

  // Accepted is not sent: wait for the output queue to empty, by the same
  // deadline, sleeping about as long as the queued bytes take on the line.
  int queued = 0;
  while (::ioctl(p->fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    const int left = msLeft(deadline);
    if (left == 0) break;
    const long long lineMs = p->baud > 0 ? 10LL * queued * 1000 / p->baud : 1;
    ::poll(nullptr, 0, static_cast<int>(std::clamp<long long>(lineMs, 1, left)));
  }
  if (done < len || queued > 0) {
    // Time is up: drop what is left rather than let it go out late.
    ::tcflush(p->fd, TCOFLUSH);
    done -= std::min(done, std::max(queued, 0));
  }
  return done;
}

int PosixSerialLayer::sio_SetWriteTimeouts(int port, int totalTimeoutMs) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (totalTimeoutMs < 0) return kErrParam;
  p->writeTimeoutMs = totalTimeoutMs;
  return 0;
}

int PosixSerialLayer::sio_GetWriteTimeouts(int port, int* totalTimeoutMs) {
  const Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (!totalTimeoutMs) return kErrParam;
  *totalTimeoutMs = p->writeTimeoutMs;
  return 0;
}

}  // namespace platform
