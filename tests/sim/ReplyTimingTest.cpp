// When the virtual module's replies go out: after the request's line time and
// 3.5 character times of silence, and with the late fault after the master
// has given up, while it still answers a repeated request. Real time over a
// pty: only lower bounds are tight, every wait for an answer is generous.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "codec/Module1.h"
#include "codec/RegisterMap.h"
#include "sim/BackgroundModule.h"

namespace RM = RegisterMap;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A raw 9600 8N1 port on the module's pty.
struct RawPort {
  explicit RawPort(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
  }
  ~RawPort() {
    if (fd >= 0) ::close(fd);
  }
  void send(const std::vector<uint8_t>& b) const {
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Bytes until `n` came or `limit` passed, with the arrival of the first.
  std::vector<uint8_t> receive(size_t n, std::chrono::milliseconds limit, Clock::time_point* first = nullptr) const {
    std::vector<uint8_t> got;
    const auto end = Clock::now() + limit;
    while (got.size() < n && Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
      uint8_t buf[64];
      const ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
      if (k <= 0) continue;
      if (got.empty() && first) *first = Clock::now();
      got.insert(got.end(), buf, buf + k);
    }
    return got;
  }
  int fd = -1;
};

std::unique_ptr<sim::BackgroundModule> Start(const sim::FaultPlan& faults) {
  sim::BackgroundModule::Config c;
  c.loop.faults = faults;
  std::string err;
  auto m = sim::BackgroundModule::start(std::move(c), err);
  EXPECT_TRUE(m) << err;
  return m;
}

const std::vector<uint8_t> kRead = Module1::WithCRC({0x01, 0x03, 0x00, RM::kStationAddress, 0x00, 0x01});

double MsSince(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

TEST(ReplyTiming, TheReplyFollowsTheRequestAndThreePointFiveCharacters) {
  auto module = Start({});
  ASSERT_TRUE(module);
  RawPort port(module->path());
  ASSERT_GE(port.fd, 0);
  const auto sent = Clock::now();
  port.send(kRead);
  Clock::time_point first;
  const auto reply = port.receive(7, 5s, &first);
  ASSERT_EQ(reply.size(), 7u);
  EXPECT_TRUE(Module1::CheckCRC(reply, 7));
  // 8 request bytes of 1042 us on the line, 3.5 characters (3646 us) of
  // silence, then the first reply byte's own 1042 us: 13.0 ms.
  EXPECT_GE(MsSince(sent, first), 12.9);
}

TEST(ReplyTiming, ALateModuleStillAnswersARepeatedRequest) {
  sim::FaultPlan f;
  f.late = *sim::When::parse("always");
  f.lateMs = 200;
  auto module = Start(f);
  ASSERT_TRUE(module);
  RawPort port(module->path());
  ASSERT_GE(port.fd, 0);
  const auto sent = Clock::now();
  port.send(kRead);
  // A master that gave up after 50 ms asks again; both replies come.
  EXPECT_TRUE(port.receive(1, 50ms).empty());
  port.send(kRead);
  Clock::time_point first;
  const auto replies = port.receive(14, 5s, &first);
  ASSERT_EQ(replies.size(), 14u);
  EXPECT_GE(MsSince(sent, first), 200.0);
  EXPECT_TRUE(Module1::CheckCRC(std::vector<uint8_t>(replies.begin(), replies.begin() + 7), 7));
  EXPECT_TRUE(Module1::CheckCRC(std::vector<uint8_t>(replies.begin() + 7, replies.end()), 7));
  EXPECT_EQ(module->requests(), 2u);
  EXPECT_TRUE(module->waitForLog("fault: late 200 ms", 5s));
}

}  // namespace
