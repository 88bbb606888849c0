/*
 * The driver's current settings are read first and written back with just the speed changed, so
 * the line's other modes survive.
 */
#include "platform/PosixTermios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform::posix {

int setArbitrarySpeed(int fd, int bps) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -errno;
  // Input speed has its own bits, IBSHIFT higher; both fields are cleared because BOTHER is OR-ed
  // in.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(bps);
  tio.c_ospeed = static_cast<speed_t>(bps);
  if (ioctl(fd, TCSETS2, &tio) != 0) return -errno;
  return 0;
}

int readOutputSpeed(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -errno;
  return static_cast<int>(tio.c_ospeed);
}

}  // namespace platform::posix
