#pragma once

// What the kernel holds for a terminal, read through termios2 (the only way
// to see a speed without a B constant). Kept apart from <termios.h>.
struct KernelSpeeds {
  int ospeed = -1;
  int ispeed = -1;
  bool other = false;  // BOTHER set in c_cflag
};
KernelSpeeds readKernelSpeeds(int fd);
