#pragma once

// Speed set-up through the kernel's termios2 interface, kept in its own file
// because <asm/termbits.h> cannot share a translation unit with <termios.h>.
namespace platform::posix {

// Sets input and output speed to `bps` (any value, BOTHER). 0 or -errno.
int setArbitrarySpeed(int fd, int bps);
// Output speed the driver reports in bit/s, or -errno.
int readOutputSpeed(int fd);

}  // namespace platform::posix
