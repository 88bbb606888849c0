#pragma once
#include <cstddef>
#include <string>

// The one way a file that a user hands in is read (configuration, plan,
// calibration record, simulator state): whatever the path names, the read
// ends, soon, with at most a known number of bytes.
namespace platform {

inline constexpr size_t kMaxUserFileBytes = 1024 * 1024;
// How long a pipe may stay silent in all before its read is given up.
inline constexpr int kPipeWaitMs = 10000;

enum class CappedRead { Read, Missing, Failed };

// The whole text of `path` into `text`. Opened without blocking, so a FIFO
// without a writer reads as empty at once; a folder is refused; more than
// `maxBytes` (/dev/zero) is refused as soon as it is seen; a pipe that stays
// silent for `waitMs` in all is given up; a signal that interrupts the wait
// (Ctrl-C under a handler that only sets a flag) ends it too. Missing: no
// such file (`error` says so as well). `error` names the path.
CappedRead readCapped(const std::string& path, size_t maxBytes, std::string& text, std::string& error,
                      int waitMs = kPipeWaitMs);

}  // namespace platform
