/*
 * Gives the hardening tests a serial device made of a pseudo-terminal, a module that answers on
 * it, and readings of this process's CPU time and memory. Both ends of the pty are non-blocking,
 * so the transfer loops try first, then wait in poll() and give up at a deadline. The master
 * descriptor doubles as the plugged-in state: once it is -1, transfers return at once. The
 * answering side runs from the Qt event loop: bytes read from the master go through the parser,
 * and a request reaches the module only when the line settings match.
 */
#include "tests/hardening/PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "sim/LineSettings.h"
#include "sim/SlaveLoop.h"
#include "sim/Termios2.h"
#include "sim/Endpoint.h"

namespace hardening {

using Clock = std::chrono::steady_clock;

namespace {
// Clamped at 0 because poll() takes a negative time-out as wait for ever. Fractions are cut off,
// so 0.9 ms left gives 0 and the callers stop there.
int msLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

std::unique_ptr<PtyDevice> PtyDevice::create(const std::string& linkPath, std::string& error) {
  std::unique_ptr<PtyDevice> d(new PtyDevice);
  d->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  if (d->master_ < 0 || grantpt(d->master_) != 0 || unlockpt(d->master_) != 0 ||
      ptsname_r(d->master_, name, sizeof name) != 0) {
    error = std::string("pty: ") + std::strerror(errno);
    // Dropping d here runs the destructor, which closes whatever was opened so far; descriptors
    // not reached yet are still -1 and are skipped.
    return nullptr;
  }
  d->slavePath_ = name;
  d->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d->slave_ < 0) {
    error = d->slavePath_ + ": " + std::strerror(errno);
    return nullptr;
  }
  // Raw until the tool sets its own, so nothing is echoed back to the device.
  struct termios t {};
  if (tcgetattr(d->slave_, &t) == 0) {
    cfmakeraw(&t);
    // CLOCAL ignores modem control lines and CREAD turns the receiver on; cfmakeraw() sets
    // neither.
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(d->slave_, TCSANOW, &t);
  }
  if (!linkPath.empty()) {
    ::unlink(linkPath.c_str());
    if (::symlink(name, linkPath.c_str()) != 0) {
      error = linkPath + ": " + std::strerror(errno);
      return nullptr;
    }
    d->linkPath_ = linkPath;
  }
  return d;
}

PtyDevice::~PtyDevice() {
  unplug();
  if (slave_ >= 0) ::close(slave_);
}

void PtyDevice::unplug() {
  // The link stays, dangling, as a by-id link of a pulled adapter would. The
  // hung-up slave_ stays open: pty numbers are reused at once, and another
  // test's pty behind our link would be opened (and locked) by our tool.
  if (master_ >= 0) ::close(master_);
  // The -1 makes a second unplug() harmless, which the destructor relies on after a test has
  // already pulled the device.
  master_ = -1;
}

bool PtyDevice::write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit) {
  if (master_ < 0) return false;
  const auto end = Clock::now() + limit;
  size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the rest, so done moves on by what it took: of 5000 bytes
    // with 4000 accepted, the next call offers the last 1000.
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN (line full) and EINTR are worth another try until the limit; another error ends the
    // write, with part of the bytes possibly already sent.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const int left = msLeft(end);
    if (left == 0) return false;
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, std::min(left, 20));
  }
  return true;
}

// Running out of time is not reported apart: the caller gets what came so far, possibly nothing,
// and has to check the size.
std::vector<uint8_t> PtyDevice::read(size_t n, std::chrono::milliseconds limit) {
  std::vector<uint8_t> out;
  if (master_ < 0) return out;
  const auto end = Clock::now() + limit;
  while (out.size() < n) {
    uint8_t buf[256];
    // Never asks for more than is still missing, so later bytes stay in the line for the next
    // call: for n = 300 the first call asks for 256 bytes, and after a full one the second for 44.
    const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (r > 0) {
      out.insert(out.end(), buf, buf + r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) break;
    const int left = msLeft(end);
    if (left == 0) break;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, left);
  }
  return out;
}

int PtyDevice::waitingForTool() const {
  int n = -1;
  if (master_ < 0 || slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0) return -1;
  return n;
}

bool PtyDevice::waitWaiting(int n, std::chrono::milliseconds limit) const {
  // The pty hands written bytes to the other side from a kernel worker: they
  // show up a little later, not during write().
  const auto end = Clock::now() + limit;
  while (true) {
    const int w = waitingForTool();
    if (w == n) return true;
    // More than n fails at once instead of using up the limit, as does the -1 of an unplugged
    // device.
    if (w < 0 || w > n || Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

AnsweringModule::AnsweringModule(PtyDevice& device, sim::ModuleSettings settings)
    : device_(device), module_(settings, {}, sim::SlaveLoop::nowUs() / 1000) {
  notifier_ = std::make_unique<QSocketNotifier>(device_.master(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
}

AnsweringModule::~AnsweringModule() = default;

void AnsweringModule::onReadable() {
  // After unplug() master() is -1, so there is nothing to read; the notifier is switched off from
  // its own handler.
  if (!device_.plugged()) {
    notifier_->setEnabled(false);
    return;
  }
  uint8_t buf[512];
  const ssize_t n = ::read(device_.master(), buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    notifier_->setEnabled(false);  // line gone: never spin on it
    return;
  }
  const int64_t now = sim::SlaveLoop::nowUs();
  for (const sim::RtuFrame& f : parser_.feed({buf, static_cast<size_t>(n)}, now)) {
    ++requests_;
    sim::PeerLine peer;
    std::string err;
    // A frame at the wrong line settings still counts in requests_ but gets no reply, so the two
    // counters differ then.
    if (!sim::readLine2(device_.master(), peer, err) || !sim::lineMatches(peer, module_.settings().comm)) continue;
    sim::Outcome o = module_.handle(f.bytes, now / 1000);
    if (o.kind == sim::Outcome::Kind::Ignored) continue;
    // Counted only when the whole reply went out; commit() follows in either case. The write may
    // hold up the event loop while the line is full.
    if (device_.write(o.reply)) ++replies_;
    module_.commit(o, now / 1000);
  }
}

// Meant for differences between two calls: 1 s and 500000000 ns give 1500.0.
double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // std::stol skips the blanks after the colon and stops before the unit, so only the number is
  // taken; -1 means no such line was found.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace hardening
