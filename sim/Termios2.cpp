// Kept apart: <asm/termbits.h> clashes with <termios.h>.
#include "sim/Termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool readLine2(int fd, PeerLine& out, std::string& error) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) {
    error = std::string("TCGETS2: ") + std::strerror(errno);
    return false;
  }
  out.speed = t.c_ospeed;
  out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  // A pty drops PARENB but keeps the input check the sender asked for.
  out.parity = (t.c_cflag & PARENB) != 0 || (t.c_iflag & INPCK) != 0;
  out.oddParity = (t.c_cflag & PARODD) != 0;
  return true;
}

bool setRawLine2(int fd, unsigned speed, bool twoStopBits, int parity, std::string& error) {
  struct termios2 t {};
  // Starts from the current settings, so flags that are not named below keep their values.
  if (ioctl(fd, TCGETS2, &t) != 0) {
    error = std::string("TCGETS2: ") + std::strerror(errno);
    return false;
  }
  // What cfmakeraw does.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE and CBAUD are fields of several bits, so they are emptied before CS8 and BOTHER go in.
  // The CBAUD shifted by IBSHIFT is the input speed's field.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  // BOTHER, in the output and the input field, makes the kernel take c_ospeed and c_ispeed as
  // plain bit/s.
  t.c_cflag |= CS8 | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
  if (twoStopBits) t.c_cflag |= CSTOPB;
  // parity is 1 for odd, 2 for even and 0 for none.
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  // On a pty this flag is what readLine2 has to go by, since PARENB is lost there.
  if (parity != 0) t.c_iflag |= INPCK;
  else t.c_iflag &= ~INPCK;
  t.c_ispeed = speed;
  t.c_ospeed = speed;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) {
    error = std::string("TCSETS2: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sim
