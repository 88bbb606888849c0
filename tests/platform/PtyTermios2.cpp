/*
 * One ioctl fetches both speeds; if it fails they stay -1.
 */
#include "tests/platform/PtyTermios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

KernelSpeeds readKernelSpeeds(int fd) {
  struct termios2 tio {};
  KernelSpeeds out;
  if (ioctl(fd, TCGETS2, &tio) != 0) return out;
  out.ospeed = static_cast<int>(tio.c_ospeed);
  out.ispeed = static_cast<int>(tio.c_ispeed);
  // Compares the whole field, as constants like B921600 can share BOTHER's bit.
  out.other = (tio.c_cflag & CBAUD) == BOTHER;
  return out;
}
