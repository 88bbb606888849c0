/*
 * Opens the module's end of the line, either as a pseudo-terminal or as a real terminal device,
 * and compares a peer's line settings with the module's. Both factories create the object first
 * and fill it in step by step, so when a step fails the destructor closes what is already open and
 * `error` holds the reason. The device end programs its settings into the driver and reads the
 * speed back. The pty end reports the settings it reads, for lineMatches to judge.
 */
#include "sim/Endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

// Reads errno, so it belongs straight after the call that failed.
std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

long Endpoint::read(uint8_t* buf, size_t len) { return static_cast<long>(::read(fd(), buf, len)); }
long Endpoint::write(const uint8_t* buf, size_t len) { return static_cast<long>(::write(fd(), buf, len)); }

bool lineMatches(const PeerLine& peer, const CommSettings& c) {
  const int32_t speed = speedOfBusCode(c.speedCode);
  // A speed code without a speed matches no peer, and the cast below only sees a positive number.
  if (speed <= 0 || peer.speed != static_cast<unsigned>(speed)) return false;
  if (peer.twoStopBits != (c.stopCode != 0)) return false;
  // oddParity counts only while parity is on; an odd flag without parity still reads as none.
  const uint16_t parity = !peer.parity ? 0 : peer.oddParity ? 1 : 2;
  return parity == c.parityCode;
}

std::unique_ptr<PtyEndpoint> PtyEndpoint::create(const std::string& linkPath, std::string& error) {
  std::unique_ptr<PtyEndpoint> p(new PtyEndpoint);
  p->master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (p->master_ < 0) {
    error = sysError("posix_openpt");
    return nullptr;
  }
  char name[128];
  if (grantpt(p->master_) != 0 || unlockpt(p->master_) != 0 ||
      ptsname_r(p->master_, name, sizeof name) != 0) {
    error = sysError("pty set-up");
    return nullptr;
  }
  p->slavePath_ = name;
  p->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (p->slave_ < 0) {
    error = sysError(p->slavePath_);
    return nullptr;
  }
  // Raw 9600 8N1 until the tool sets its own: no echo of our replies back to us.
  struct termios t {};
  if (tcgetattr(p->slave_, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // CLOCAL ignores the modem control lines, CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(p->slave_, TCSANOW, &t);
  }
  // The present flags are read first so that only O_NONBLOCK is added. A full line then gives
  // EAGAIN instead of stopping the caller.
  const int flags = fcntl(p->master_, F_GETFL);
  if (flags < 0 || fcntl(p->master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = sysError("fcntl");
    return nullptr;
  }
  fcntl(p->master_, F_SETFD, FD_CLOEXEC);
  fcntl(p->slave_, F_SETFD, FD_CLOEXEC);
  if (!linkPath.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is found and replaced too,
    // while a plain file or directory is refused.
    if (lstat(linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = linkPath + ": exists and is not a symbolic link";
        return nullptr;
      }
      ::unlink(linkPath.c_str());
    }
    if (::symlink(name, linkPath.c_str()) != 0) {
      error = sysError(linkPath);
      return nullptr;
    }
    // Set only once the link exists: the destructor takes an empty path to mean there is no link
    // to remove.
    p->linkPath_ = linkPath;
  }
  return p;
}

PtyEndpoint::~PtyEndpoint() {
  if (!linkPath_.empty()) {
    // Only our own link: another copy may have replaced it meanwhile.
    char target[256];
    // readlink does not terminate the text, so the string is built from the returned length.
    const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) ::unlink(linkPath_.c_str());
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

std::optional<PeerLine> PtyEndpoint::peerLine() {
  PeerLine l;
  std::string err;
  if (!readLine2(master_, l, err)) return std::nullopt;
  return l;
}

std::string PtyEndpoint::describe() const {
  return linkPath_.empty() ? slavePath_ : slavePath_ + " (link " + linkPath_ + ")";
}

std::unique_ptr<DeviceEndpoint> DeviceEndpoint::open(const std::string& path, const CommSettings& c,
                                                     std::string& error) {
  std::unique_ptr<DeviceEndpoint> d(new DeviceEndpoint);
  d->path_ = path;
  // O_NONBLOCK also keeps the open from waiting for a carrier signal.
  d->fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d->fd_ < 0) {
    error = sysError(path);
    return nullptr;
  }
  if (!isatty(d->fd_)) {
    error = path + ": not a terminal device";
    return nullptr;
  }
  if (!d->apply(c, error)) return nullptr;
  // Throws away bytes queued before the line had its settings.
  tcflush(d->fd_, TCIOFLUSH);
  return d;
}

DeviceEndpoint::~DeviceEndpoint() {
  if (fd_ >= 0) ::close(fd_);
}

bool DeviceEndpoint::apply(const CommSettings& c, std::string& error) {
  const int32_t speed = speedOfBusCode(c.speedCode);
  if (speed <= 0) {
    error = "no speed for bus-speed code " + std::to_string(c.speedCode);
    return false;
  }
  // A reply still in the driver's queue goes out at the old settings.
  tcdrain(fd_);
  // 1.5 stop bits: the nearest a PC port does is 2.
  if (!setRawLine2(fd_, static_cast<unsigned>(speed), c.stopCode != 0, c.parityCode, error)) {
    error = path_ + ": " + error;
    return false;
  }
  PeerLine back;
  if (readLine2(fd_, back, error)) {
    // A driver may round the speed: for 9600 anything from 9408 to 9792 passes. A line that cannot
    // be read back is taken as set.
    const double ratio = static_cast<double>(back.speed) / speed;
    if (ratio < 0.98 || ratio > 1.02) {
      error = path_ + ": the driver refuses " + std::to_string(speed) + " bit/s (gives " +
              std::to_string(back.speed) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace sim
