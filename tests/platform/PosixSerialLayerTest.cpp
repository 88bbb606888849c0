#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/StoredSerialLayer.h"
#include "serial/Global.h"
#include "serial/cComm.h"
#include "tests/platform/PtyTermios2.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Recorders.h"

using platform::PosixSerialLayer;
using platform::StoredSerialLayer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = 5;
// Ceiling of the waits for bytes, which end when they came: the pty hands
// them over from a kernel worker that a loaded machine can hold up.
constexpr int kBytesWaitMs = 10000;

// A pseudo-terminal pair; the layer opens the slave through a [Ports] entry.
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) slave_ = name;
  }
  ~PtyPair() {
    closeMaster();
    if (held_ >= 0) ::close(held_);
  }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // A slave descriptor of the test's own until the pair goes: the pty number
  // is not reused meanwhile (by another test process, at once) and its path
  // stays gone once the master is closed.
  // Raw, so that FIONREAD counts bytes and not whole lines.
  bool holdSlave() {
    if (held_ < 0) held_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (held_ < 0 || ::tcgetattr(held_, &t) != 0) return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(held_, TCSANOW, &t) == 0;
  }
  // Waits until `n` bytes from the master wait on the slave side (holdSlave).
  bool waitSlaveWaiting(int n, int limitMs = kBytesWaitMs) const {
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (true) {
      int waiting = -1;
      if (held_ < 0 || ::ioctl(held_, FIONREAD, &waiting) != 0) return false;
      if (waiting == n) return true;
      if (waiting > n || Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Reads from the master until `want` bytes came or `limitMs` passed.
  std::vector<uint8_t> readMaster(size_t want, int limitMs = kBytesWaitMs) {
    std::vector<uint8_t> out;
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (out.size() < want && Clock::now() < end) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  bool writeMaster(const std::vector<uint8_t>& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int master_ = -1;
  int held_ = -1;
  std::string slave_;
};

class PosixLayerOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal available";
    settings.save("qv64k", "Ports", QString("COM%1").arg(kPort), QString::fromStdString(pty.slave()));
  }
  // sio_read until `want` bytes came or the bound ran out; the pty hands
  // bytes over asynchronously.
  std::vector<uint8_t> readLayer(size_t want, int chunk = 1024, int limitMs = kBytesWaitMs) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (out.size() < want && Clock::now() < end) {
      const int n = layer.sio_read(kPort, buf.data(), chunk);
      EXPECT_GE(n, 0);
      EXPECT_LE(n, chunk);
      if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
  }

  PtyPair pty;
  testsupport::MemorySettingsStore settings;
  StoredSerialLayer layer{settings, "qv64k"};
};

TEST(PosixSpeedCodes, AgreeWithTheSpeedTable) {
  for (const Global::SpeedRow& row : Global::kSpeedTable)
    EXPECT_EQ(PosixSerialLayer::speedOfCode(row.code), row.speed) << "code " << row.code;
  EXPECT_EQ(PosixSerialLayer::speedOfCode(-1), -1);
  EXPECT_EQ(PosixSerialLayer::speedOfCode(20), -1);
}

struct SetupCase {
  int bps;
  int mode;
  speed_t constant;  // 0: none, the kernel must hold BOTHER
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.bps << "bps_mode" << c.mode; }

class PosixSetup : public PosixLayerOnPty, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(PosixSetup, SetsRawModeSpeedAndStopBits) {
  const SetupCase& c = GetParam();
  ASSERT_EQ(layer.sio_open(kPort), 0);
  EXPECT_EQ(layer.openDevice(kPort), pty.slave());
  ASSERT_EQ(layer.sio_ioctl(kPort, Global::GetBaudCode(c.bps), c.mode), 0);
  EXPECT_EQ(layer.sio_flowctrl(kPort, 0), 0);
  EXPECT_EQ(layer.sio_DTR(kPort, 1), 0);  // no modem lines on a pty: still success
  EXPECT_EQ(layer.sio_RTS(kPort, 1), 0);
  EXPECT_EQ(layer.sio_DTR(kPort, 0), 0);
  EXPECT_EQ(layer.sio_getbaud(kPort), c.bps);

  // Terminal ioctls on the master act on the slave.
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, (c.mode & Global::STOP_2) != 0);
  if (c.constant) {
    EXPECT_EQ(cfgetospeed(&tio), c.constant);
  }

  const KernelSpeeds k = readKernelSpeeds(pty.master());
  EXPECT_EQ(k.ospeed, c.bps);
  EXPECT_EQ(k.ispeed, c.bps);
  EXPECT_EQ(k.other, c.constant == 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PosixSetup,
                         ::testing::Values(SetupCase{9600, 3, B9600}, SetupCase{7200, 3 | 4, 0},
                                           SetupCase{921600, 24 | 3 | 4, B921600}),
                         [](const auto& info) { return std::to_string(info.param.bps); });

TEST_F(PosixLayerOnPty, TakesEverySpeedOfTheTableAndLeavesNoTraceOfTheOddOne) {
  ASSERT_EQ(layer.sio_open(kPort), 0);
  for (const Global::SpeedRow& row : Global::kSpeedTable) {
    ASSERT_EQ(layer.sio_ioctl(kPort, row.code, 3), 0) << row.speed;
    EXPECT_EQ(readKernelSpeeds(pty.master()).ospeed, row.speed);
    EXPECT_EQ(layer.sio_getbaud(kPort), row.speed);
  }
  ASSERT_EQ(layer.sio_ioctl(kPort, Global::GetBaudCode(7200), 3), 0);
  ASSERT_EQ(layer.sio_ioctl(kPort, Global::GetBaudCode(9600), 3), 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_FALSE(readKernelSpeeds(pty.master()).other);
}

TEST_F(PosixLayerOnPty, RejectsBadSettingsAndKeepsTheSpeed) {
  ASSERT_EQ(layer.sio_open(kPort), 0);
  ASSERT_EQ(layer.sio_ioctl(kPort, 12, 3), 0);
  for (auto [code, mode] : {std::pair{20, 3}, {-1, 3}, {12, 16 | 3}, {12, 64 | 3}}) {
    EXPECT_EQ(layer.sio_ioctl(kPort, code, mode), PosixSerialLayer::kErrParam) << code << "/" << mode;
  }
  EXPECT_EQ(layer.sio_flowctrl(kPort, 16), PosixSerialLayer::kErrParam);
  EXPECT_EQ(layer.sio_getbaud(kPort), 9600);
  // Mark and space parity are accepted (a pty drops parity, so only the result shows).
  EXPECT_EQ(layer.sio_ioctl(kPort, 12, 40 | 3), 0);
  EXPECT_EQ(layer.sio_ioctl(kPort, 12, 56 | 3), 0);
}

TEST_F(PosixLayerOnPty, ParityOnAPtyIsTakenEveryTimeAndShownByTheInputCheck) {
  // The pty drops PARENB, which glibc reports as a failure when nothing
  // else changed: the same parity set again, as each run of a tool does on a
  // pty that the virtual module holds open (so the setting stays).
  ASSERT_TRUE(pty.holdSlave());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(layer.sio_open(kPort), 0);
    for (int parity : {24, 24, 8, 8}) {  // even twice (the same setting again), odd twice
      EXPECT_EQ(layer.sio_ioctl(kPort, 12, parity | 4 | 3), 0);
      struct termios t {};
      ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
      EXPECT_TRUE(t.c_iflag & INPCK);  // what the far end sees of parity
      EXPECT_EQ((t.c_cflag & PARODD) != 0, parity == 8);
      EXPECT_TRUE(t.c_cflag & CSTOPB);
    }
    EXPECT_EQ(layer.sio_ioctl(kPort, 12, 3), 0);
    struct termios t {};
    ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
    EXPECT_FALSE(t.c_iflag & INPCK);
    EXPECT_EQ(layer.sio_close(kPort), 0);
  }
}

TEST_F(PosixLayerOnPty, FlowControlMaskMapsToTerminalFlags) {
  ASSERT_EQ(layer.sio_open(kPort), 0);
  struct Row {
    int mask;
    bool rtscts, ixon, ixoff;
  };
  for (const Row& r : {Row{3, true, false, false}, Row{12, false, true, true}, Row{4, false, true, false},
                       Row{15, true, true, true}, Row{0, false, false, false}}) {
    ASSERT_EQ(layer.sio_flowctrl(kPort, r.mask), 0) << r.mask;
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, r.rtscts) << r.mask;
    EXPECT_EQ((tio.c_iflag & IXON) != 0, r.ixon) << r.mask;
    EXPECT_EQ((tio.c_iflag & IXOFF) != 0, r.ixoff) << r.mask;
  }
}

TEST_F(PosixLayerOnPty, CarriesBytesBothWaysAndReadsNothingAtOnce) {
  ASSERT_EQ(layer.sio_open(kPort), 0);
  ASSERT_EQ(layer.sio_ioctl(kPort, 12, 3), 0);
  uint8_t buf[1024];
  const auto t0 = Clock::now();
  EXPECT_EQ(layer.sio_read(kPort, buf, sizeof buf), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));

  // Every byte value passes untouched (raw mode: no CR/LF or XON games).
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  ASSERT_TRUE(pty.writeMaster(all));
  EXPECT_EQ(readLayer(all.size()), all);

  // 3000 bytes come in reads of at most the room given.
  std::vector<uint8_t> big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(pty.writeMaster(big));
  EXPECT_EQ(readLayer(big.size(), 1024), big);
  EXPECT_EQ(layer.sio_read(kPort, buf, sizeof buf), 0);

  const std::vector<uint8_t> frame{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
  ASSERT_EQ(layer.sio_SetWriteTimeouts(kPort, 512), 0);
  EXPECT_EQ(layer.sio_write(kPort, frame.data(), static_cast<int>(frame.size())), 8);
  EXPECT_EQ(pty.readMaster(frame.size()), frame);
  EXPECT_EQ(layer.sio_write(kPort, frame.data(), 0), 0);
}

TEST_F(PosixLayerOnPty, StartsWithAnEmptyQueue) {
  ASSERT_TRUE(pty.holdSlave());
  ASSERT_TRUE(pty.writeMaster({1, 2, 3}));
  // On the line before the port opens: the pty hands bytes over a little later.
  ASSERT_TRUE(pty.waitSlaveWaiting(3));
  ASSERT_EQ(layer.sio_open(kPort), 0);
  uint8_t buf[16];
  EXPECT_EQ(layer.sio_read(kPort, buf, sizeof buf), 0);
}

TEST_F(PosixLayerOnPty, KeepsWriteTimeoutPerPort) {
  ASSERT_EQ(layer.sio_open(kPort), 0);
  int t = -1;
  ASSERT_EQ(layer.sio_GetWriteTimeouts(kPort, &t), 0);
  EXPECT_EQ(t, PosixSerialLayer::kDefaultWriteTimeoutMs);
  ASSERT_EQ(layer.sio_SetWriteTimeouts(kPort, 512), 0);
  ASSERT_EQ(layer.sio_GetWriteTimeouts(kPort, &t), 0);
  EXPECT_EQ(t, 512);
  EXPECT_EQ(layer.sio_SetWriteTimeouts(kPort, -1), PosixSerialLayer::kErrParam);
  EXPECT_EQ(layer.sio_GetWriteTimeouts(kPort, nullptr), PosixSerialLayer::kErrParam);
  EXPECT_EQ(layer.sio_SetWriteTimeouts(kPort + 1, 7), PosixSerialLayer::kErrNotOpen);
  ASSERT_EQ(layer.sio_GetWriteTimeouts(kPort, &t), 0);
  EXPECT_EQ(t, 512);
}

TEST_F(PosixLayerOnPty, WriteGivesUpAtItsTimeoutWhenNobodyReads) {
  ASSERT_EQ(layer.sio_open(kPort), 0);
  ASSERT_EQ(layer.sio_ioctl(kPort, 12, 3), 0);
  ASSERT_EQ(layer.sio_SetWriteTimeouts(kPort, 100), 0);
  std::vector<uint8_t> lots(4 << 20, 0x55);  // far more than a pty buffers
  const auto t0 = Clock::now();
  const int n = layer.sio_write(kPort, lots.data(), static_cast<int>(lots.size()));
  const auto took = Clock::now() - t0;
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<int>(lots.size()));
  EXPECT_GE(took, std::chrono::milliseconds(90));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  // The port still works afterwards.
  const std::vector<uint8_t> frame{1, 2, 3};
  while (!pty.readMaster(1 << 16, 50).empty()) {
  }
  EXPECT_EQ(layer.sio_write(kPort, frame.data(), 3), 3);
  EXPECT_EQ(pty.readMaster(3), frame);
}

TEST_F(PosixLayerOnPty, AWaitEndsWhenBytesComeOrAtItsTimeOut) {
  ASSERT_EQ(layer.sio_open(kPort), 0);
  ASSERT_EQ(layer.sio_ioctl(kPort, 12, 3), 0);
  // Nothing comes: the whole time-out, and no byte.
  auto t0 = Clock::now();
  EXPECT_EQ(layer.sio_waitInput(kPort, 60'000), 0);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(55));
  // A byte from another thread ends a long wait as it comes.
  std::thread sender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.writeMaster({0x42});
  });
  t0 = Clock::now();
  EXPECT_EQ(layer.sio_waitInput(kPort, 5'000'000), 1);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  sender.join();
  EXPECT_EQ(readLayer(1), std::vector<uint8_t>{0x42});
  // Bytes that wait end it at once, and so does a hang-up, which the read then reports.
  ASSERT_TRUE(pty.writeMaster({1, 2}));
  EXPECT_EQ(layer.sio_waitInput(kPort, 5'000'000), 1);
  EXPECT_EQ(readLayer(2), (std::vector<uint8_t>{1, 2}));
  ASSERT_TRUE(pty.holdSlave());
  pty.closeMaster();
  t0 = Clock::now();
  EXPECT_EQ(layer.sio_waitInput(kPort, 5'000'000), 1);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  uint8_t buf[8];
  EXPECT_LT(layer.sio_read(kPort, buf, sizeof buf), 0);
}

TEST_F(PosixLayerOnPty, HeldPortDoesNotOpenTwice) {
  settings.save("qv64k", "Ports", "COM9", QString::fromStdString(pty.slave()));
  ASSERT_EQ(layer.sio_open(kPort), 0);
  EXPECT_EQ(layer.sio_open(kPort), PosixSerialLayer::kErrBusy);
  // The same device under another number, and another layer of this process
  // (another descriptor): both refused, also for root.
  EXPECT_EQ(layer.sio_open(9), PosixSerialLayer::kErrBusy);
  StoredSerialLayer second(settings, "qv64k");
  EXPECT_EQ(second.sio_open(kPort), PosixSerialLayer::kErrBusy);
  EXPECT_EQ(second.openDevice(kPort), "");

  EXPECT_EQ(layer.sio_close(kPort), 0);
  EXPECT_EQ(layer.openDevice(kPort), "");
  EXPECT_EQ(second.sio_open(kPort), 0);
  EXPECT_EQ(layer.sio_open(kPort), PosixSerialLayer::kErrBusy);
}

TEST_F(PosixLayerOnPty, HangUpReadsNegativeEveryTimeWithoutWaiting) {
  ASSERT_TRUE(pty.holdSlave());  // else the path below may name another test's new pty
  ASSERT_EQ(layer.sio_open(kPort), 0);
  ASSERT_EQ(layer.sio_ioctl(kPort, 12, 3), 0);
  pty.closeMaster();
  uint8_t buf[1024];
  const auto t0 = Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_LT(layer.sio_read(kPort, buf, sizeof buf), 0) << "call " << i;
  EXPECT_LT(layer.sio_write(kPort, buf, 8), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(layer.sio_close(kPort), 0);
  EXPECT_LT(layer.sio_open(kPort), 0);  // the pty is gone
}

TEST_F(PosixLayerOnPty, CallsOnAPortThatIsNotOpenFail) {
  uint8_t buf[8] = {};
  int t = 0;
  for (int port : {0, kPort, 101, -3}) {
    SCOPED_TRACE(port);
    EXPECT_LT(layer.sio_close(port), 0);
    EXPECT_LT(layer.sio_ioctl(port, 12, 3), 0);
    EXPECT_LT(layer.sio_flowctrl(port, 0), 0);
    EXPECT_LT(layer.sio_DTR(port, 1), 0);
    EXPECT_LT(layer.sio_RTS(port, 1), 0);
    EXPECT_LT(layer.sio_getbaud(port), 0);
    EXPECT_LT(layer.sio_read(port, buf, 8), 0);
    EXPECT_LT(layer.sio_waitInput(port, 1000), 0);
    EXPECT_LT(layer.sio_write(port, buf, 8), 0);
    EXPECT_LT(layer.sio_SetWriteTimeouts(port, 100), 0);
    EXPECT_LT(layer.sio_GetWriteTimeouts(port, &t), 0);
  }
  EXPECT_LT(layer.sio_open(0), 0);
  EXPECT_LT(layer.sio_open(101), 0);
}

TEST(PosixLayerDevices, RefusesMissingNodesAndNonTerminals) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string dev = dir.path().toStdString();
  std::ofstream(dev + "/ttyS0") << "x";
  ASSERT_EQ(mkfifo((dev + "/ttyS1").c_str(), 0600), 0);
  testsupport::MemorySettingsStore settings;
  settings.save("qv64k", "Ports", "COM4", QString::fromStdString(dev + "/missing"));
  StoredSerialLayer layer(settings, "qv64k", dev);
  EXPECT_EQ(layer.sio_open(1), PosixSerialLayer::kErrOpen);  // plain file
  EXPECT_EQ(layer.sio_open(2), PosixSerialLayer::kErrOpen);  // fifo: opens, but is no terminal
  EXPECT_EQ(layer.sio_open(3), PosixSerialLayer::kErrNoDevice);
  EXPECT_EQ(layer.sio_open(4), PosixSerialLayer::kErrOpen);
  // And nothing stays open or locked.
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(layer.openDevice(n), "");
  std::ofstream(dev + "/ttyS0").put('y');
}

// Which numbered devices count as "may not be opened by this user": the
// access check's refusal decides (EACCES or EPERM); a missing node is never
// asked about. Tests run as root, so the refusal is put in through the seam.
TEST(PosixLayerDevices, DeniedDevicesAreTheExistingOnesThatTheAccessCheckRefuses) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string dev = dir.path().toStdString();
  const std::map<std::string, int> refusals = {
      {"ttyS0", 0}, {"ttyS1", EACCES}, {"ttyS2", EPERM}, {"ttyUSB0", EROFS}, {"ttyUSB1", EBUSY}, {"ttyACM0", EACCES}};
  for (const auto& [name, err] : refusals) std::ofstream(dev + "/" + name) << "x";
  testsupport::MemorySettingsStore settings;
  settings.save("qv64k", "Ports", "COM50", QString::fromStdString(dev + "/gone"));   // missing
  settings.save("qv64k", "Ports", "COM51", QString::fromStdString(dev + "/ttyS1"));  // named twice: one number
  StoredSerialLayer layer(settings, "qv64k", dev);
  std::vector<std::string> asked;
  layer.setAccessCheck([&](const std::string& device) {
    asked.push_back(device);
    const auto it = refusals.find(device.substr(dev.size() + 1));
    return it == refusals.end() ? ENOENT : it->second;
  });

  std::vector<std::pair<int, std::string>> got;
  for (const platform::PortMapping& m : layer.deniedDevices()) got.emplace_back(m.port, m.device);
  // ttyS1 is COM51 by [Ports] and is not numbered again, so COM1..COM5 are
  // ttyS0, ttyS2, ttyUSB0, ttyUSB1, ttyACM0.
  const std::vector<std::pair<int, std::string>> want = {
      {2, dev + "/ttyS2"}, {5, dev + "/ttyACM0"}, {51, dev + "/ttyS1"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), dev + "/gone"), 0);

  // The system's own check: every node here belongs to this user.
  StoredSerialLayer system(settings, "qv64k", dev);
  EXPECT_TRUE(system.deniedDevices().empty());
}

// The port object on the real backend: the port list, a request out and a
// reply back with its OnComm. Polls run on the manual clock; the pty moves
// bytes in real time, so the wait for them is bounded.
TEST_F(PosixLayerOnPty, PortObjectOpensListsWritesAndHearsOverAPty) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::ofstream(dir.path().toStdString() + "/ttyS0") << "not a tty";
  StoredSerialLayer real(settings, "qv64k", dir.path().toStdString());
  testsupport::ManualClock clock;
  auto timer = clock.createTimer();
  cComm comm(real, clock);
  comm.InitObject(timer.get());
  int onComm = 0;
  QObject::connect(&comm, &cComm::OnComm, [&] { ++onComm; });

  std::vector<int32_t> list;
  EXPECT_EQ(comm.GetComPortList(list), 1);
  EXPECT_EQ(list[0], kPort);

  ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 2), 0);
  ASSERT_TRUE(timer->enabled());
  const std::vector<uint8_t> request{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
  comm.SendData(request);
  EXPECT_EQ(pty.readMaster(request.size()), request);
  int t = 0;
  real.sio_GetWriteTimeouts(kPort, &t);
  EXPECT_EQ(t, 100);

  const std::vector<uint8_t> reply{0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07};
  ASSERT_TRUE(pty.writeMaster(reply));
  const auto end = Clock::now() + std::chrono::milliseconds(kBytesWaitMs);
  while (comm.DataLen() < static_cast<int>(reply.size()) && Clock::now() < end) {
    clock.advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  clock.advance(150);
  EXPECT_EQ(onComm, 1);
  EXPECT_EQ(comm.GetData(), reply);

  // Opened at another speed it is still the same device.
  comm.CloseComm();
  EXPECT_EQ(real.openDevice(kPort), "");
  ASSERT_EQ(comm.OpenComm(kPort, 7200, 1, 0), 0);
  EXPECT_EQ(readKernelSpeeds(pty.master()).ospeed, 7200);
  comm.CloseComm();
}

}  // namespace
