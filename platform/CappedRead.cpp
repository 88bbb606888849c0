/*
 * Loads a whole file into a string under a size cap and, on POSIX systems, under a time limit as
 * well. There a non-blocking descriptor is read to end of file, with poll bridging the pauses; on
 * Windows a binary stream is read in pieces of the same size and waitMs has no effect. Both check
 * the cap before a piece is appended. A result other than Read leaves text empty and puts a
 * message that starts with the path in error.
 */
#include "platform/CappedRead.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <fstream>
#include <filesystem>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

std::string capText(size_t bytes) {
  constexpr size_t kMb = 1024 * 1024;
  // Whole megabytes are named as such: 2097152 gives "2 MB", while 1500000 stays "1500000 bytes".
  if (bytes >= kMb && bytes % kMb == 0) return std::to_string(bytes / kMb) + " MB";
  return std::to_string(bytes) + " bytes";
}

#ifndef _WIN32
// A clock that setting the system time does not move, so such a change cannot stretch or cut the
// wait.
int64_t monotonicMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}
#endif

}  // namespace

CappedRead readCapped(const std::string& path, size_t maxBytes, std::string& text, std::string& error, int waitMs) {
  text.clear();
  error.clear();
  const auto fail = [&](std::string why) {
    error = path + ": " + std::move(why);
    text.clear();
    return CappedRead::Failed;
  };
#ifndef _WIN32
  // Non-blocking: opening a FIFO without a writer would wait for one for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, since building the message may change errno before it is compared.
    const int e = errno;
    error = path + ": cannot be read (" + std::strerror(e) + ")";
    return e == ENOENT ? CappedRead::Missing : CappedRead::Failed;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return fail("is a folder, not a file");
  // Fixed once for the whole read: arriving data does not extend it, and it is looked at only when
  // a read would block.
  const int64_t deadline = monotonicMs() + waitMs;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (text.size() + static_cast<size_t>(n) > maxBytes) return fail("larger than " + capText(maxBytes));
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return CappedRead::Read;
    if (errno == EINTR) continue;  // a read that returns at once anyway
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::string("read failed (") + std::strerror(errno) + ")");
    // A pipe whose writer is slow: wait for more, never for ever.
    const int64_t left = deadline - monotonicMs();
    if (left <= 0)
      return fail("not ended within " + (waitMs % 1000 == 0 ? std::to_string(waitMs / 1000) + " s"
                                                            : std::to_string(waitMs) + " ms"));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) return fail("interrupted while waiting for data");
    if (ready < 0) return fail(std::string("read failed (") + std::strerror(errno) + ")");
  }
#else
  (void)waitMs;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    error = path + ": cannot be read (no such file)";
    return CappedRead::Missing;
  }
  if (std::filesystem::is_directory(path, ec)) return fail("is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  char buf[65536];
  // The last, short piece sets the stream's fail state yet still holds bytes, so gcount decides
  // whether there is more to append.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    if (text.size() + static_cast<size_t>(in.gcount()) > maxBytes) return fail("larger than " + capText(maxBytes));
    text.append(buf, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return fail("read failed");
  return CappedRead::Read;
#endif
}

}  // namespace platform
