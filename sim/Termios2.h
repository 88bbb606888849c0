#pragma once
#include <string>

namespace sim {

// What a descriptor's line settings say, from TCGETS2 (any speed).
struct PeerLine {
  unsigned speed = 0;  // bit/s
  bool twoStopBits = false;
  // A pty drops PARENB: there parity counts as on when the sender checks
  // input parity (INPCK), as qv64k's serial layer does whenever parity is on.
  bool parity = false;
  bool oddParity = false;
};

// Reads the settings; on a pty master they are those of the slave side.
bool readLine2(int fd, PeerLine& out, std::string& error);
// Sets raw 8-bit mode with the given speed (any, through BOTHER), stop bits
// and parity, CLOCAL and CREAD, VMIN 1, VTIME 0.
bool setRawLine2(int fd, unsigned speed, bool twoStopBits, int parity, std::string& error);

}  // namespace sim
