// Several virtual modules on one line: each answers its own station, station
// 0 reaches all with one reply, and each keeps its own state entry. Real
// time over a pty or a socket; every wait is bounded by the reply it waits for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "codec/Module1.h"
#include "codec/RegisterMap.h"
#include "sim/BackgroundModule.h"
#include "sim/SlaveLoop.h"
#include "sim/StateFile.h"

namespace RM = RegisterMap;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> ReadRequest(uint8_t station, uint16_t reg, uint16_t count = 1) {
  return Module1::WithCRC({station, 0x03, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                           static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}
std::vector<uint8_t> WriteRequest(uint8_t station, uint16_t reg, uint16_t value) {
  return Module1::WithCRC({station, 0x06, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// Writes `request` to `fd` and gathers the answer until `expect` bytes came
// or `limit` passed; what came, possibly nothing.
std::vector<uint8_t> Ask(int fd, const std::vector<uint8_t>& request, size_t expect, std::chrono::milliseconds limit) {
  uint8_t junk[256];
  while (::read(fd, junk, sizeof junk) > 0) {
  }
  EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::vector<uint8_t> got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (got.size() < expect) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    uint8_t buf[256];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, expect - got.size()));
    if (n > 0) got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// The value of one register read at `station`, or -1 without an answer.
int ReadOne(int fd, uint8_t station, uint16_t reg, std::chrono::milliseconds limit = 3s) {
  const auto r = Ask(fd, ReadRequest(station, reg), 7, limit);
  if (r.size() != 7) return -1;
  EXPECT_TRUE(Module1::CheckCRC(r, static_cast<int>(r.size()))) << Module1::GetHEXString(r);
  EXPECT_EQ(r[0], station);
  return r[3] << 8 | r[4];
}

// A raw 9600 8N1 port on the module's pty.
class RawPort {
 public:
  explicit RawPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag &= ~CSTOPB;
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~RawPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class Bus : public ::testing::Test {
 protected:
  void start(std::initializer_list<uint16_t> stations, sim::VirtualModule::Options options = {},
             std::map<uint16_t, sim::FaultPlan> stationFaults = {}) {
    sim::BackgroundModule::Config c;
    c.bus = sim::BackgroundModule::stations(stations);
    c.module = options;
    c.module.seed = 7;
    c.loop.pacing = false;
    c.loop.stationFaults = std::move(stationFaults);
    std::string err;
    module = sim::BackgroundModule::start(std::move(c), err);
    ASSERT_TRUE(module) << err;
    port = std::make_unique<RawPort>(module->path());
    ASSERT_GE(port->fd(), 0);
  }
  int fd() const { return port->fd(); }
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<RawPort> port;
};

TEST_F(Bus, EachModuleAnswersItsOwnStationOnly) {
  start({9, 1, 5});
  std::set<int> answered, identifiers;
  for (uint8_t st = 1; st <= 10; ++st) {
    // An absent station is given a short wait: a late answer would still show.
    const int v = ReadOne(fd(), st, RM::kStationAddress, st == 1 || st == 5 || st == 9 ? 3000ms : 150ms);
    if (v < 0) continue;
    answered.insert(st);
    EXPECT_EQ(v, st);
    identifiers.insert(ReadOne(fd(), st, RM::kRandomId));
  }
  EXPECT_EQ(answered, (std::set<int>{1, 5, 9}));
  EXPECT_EQ(identifiers.size(), 3u) << "each module has its own identifier";
  sim::BackgroundModule::Config twice;
  twice.bus = sim::BackgroundModule::stations({3, 3});
  std::string err;
  EXPECT_FALSE(sim::BackgroundModule::start(twice, err));
  EXPECT_EQ(err, "two modules at station 3");
}

TEST_F(Bus, AStationsOwnFaultsStrikeOnlyItsRepliesCountedOnTheirOwn) {
  sim::FaultPlan everySecond;
  everySecond.noAnswer = *sim::When::parse("every=2");
  start({1, 5}, {}, {{5, everySecond}});
  // Station 5 says nothing to its 2nd, 4th, ... request, whatever 1 does.
  std::string pattern;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadOne(fd(), 1, RM::kStationAddress), 1);
    pattern += ReadOne(fd(), 5, RM::kStationAddress, 300ms) == 5 ? "y" : "n";
    pattern += ReadOne(fd(), 5, RM::kStationAddress, 300ms) == 5 ? "y" : "n";
  }
  EXPECT_EQ(pattern, "ynynyn");
}

TEST_F(Bus, WriteToStationZeroReachesAllWithOneReply) {
  start({1, 5, 9});
  const uint16_t reg = RM::kSensorTypeBase + 3;
  const auto request = WriteRequest(0, reg, 0x10);
  const uint64_t before = module->replies();
  EXPECT_EQ(Ask(fd(), request, request.size(), 3s), request) << "the echo, carrying station 0";
  // The next exchange gets exactly its own reply: no second echo was on the line.
  const auto read = Ask(fd(), ReadRequest(5, reg), 7, 3s);
  ASSERT_EQ(read.size(), 7u);
  EXPECT_EQ(read, Module1::WithCRC({5, 3, 2, 0x00, 0x10}));
  // The loop counts a reply once it has written and logged it, which may be
  // just after its bytes arrived here.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (module->replies() < before + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(module->replies(), before + 2);
  for (uint8_t st : {1, 9}) EXPECT_EQ(ReadOne(fd(), st, reg), 0x10) << int{st};
  EXPECT_TRUE(module->waitForLog("3 modules answer station 0, only the reply of station 1 goes out", 10s));
}

TEST_F(Bus, ReadAtStationZeroIsAnsweredByTheLowestStation) {
  start({5, 9, 2});
  const auto r = Ask(fd(), ReadRequest(0, RM::kStationAddress), 7, 3s);
  EXPECT_EQ(r, Module1::WithCRC({0, 3, 2, 0, 2}));
  EXPECT_EQ(ReadOne(fd(), 9, RM::kStationAddress), 9) << "and nothing else was on the line";
}

TEST_F(Bus, ARestartingModuleLeavesTheOthersAnswering) {
  sim::VirtualModule::Options o;
  o.restartSilenceMs = 60000;
  start({1, 5}, o);
  const auto restart = WriteRequest(5, RM::kRestart, RM::kRestartValue);
  ASSERT_EQ(Ask(fd(), restart, restart.size(), 3s), restart);
  EXPECT_EQ(ReadOne(fd(), 1, RM::kStationAddress), 1);
  EXPECT_EQ(ReadOne(fd(), 5, RM::kStationAddress, 150ms), -1) << "station 5 is restarting";
}

// A real device has one line: the first module's. A module whose own speed
// differs does not hear it, as on a real bus.
class SocketEndpoint final : public sim::Endpoint {
 public:
  SocketEndpoint() { ok_ = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) == 0; }
  ~SocketEndpoint() override {
    if (ok_) ::close(fds_[0]), ::close(fds_[1]);
  }
  bool ok() const { return ok_; }
  int fd() const override { return fds_[0]; }
  int far() const { return fds_[1]; }
  std::optional<sim::PeerLine> peerLine() override { return std::nullopt; }
  bool apply(const sim::CommSettings&, std::string&) override { return true; }
  std::string describe() const override { return "socket"; }
  bool selfPaced() const override { return true; }

 private:
  bool ok_ = false;
  int fds_[2] = {-1, -1};
};

TEST(BusOnADevice, TheLineFollowsTheFirstModule) {
  SocketEndpoint line;
  ASSERT_TRUE(line.ok());
  sim::ModuleSettings s1, s5;
  s5.comm.station = 5;
  const int64_t now = sim::SlaveLoop::nowUs() / 1000;
  sim::VirtualModule::Options other;
  other.seed = 1;
  sim::VirtualModule m1(s1, {}, now), m5(s5, other, now);
  sim::LoopOptions unpaced;
  unpaced.pacing = false;
  sim::SlaveLoop loop(line, {{1, &m1}, {5, &m5}}, unpaced);
  std::thread t([&] { EXPECT_EQ(loop.run(), 0); });
  const uint16_t k19200 = 6;
  const auto to5 = WriteRequest(5, RM::kBusSpeed, k19200);
  EXPECT_EQ(Ask(line.far(), to5, to5.size(), 3s), to5) << "answered on the old speed";
  EXPECT_EQ(ReadOne(line.far(), 5, RM::kStationAddress, 150ms), -1) << "station 5 is on 19200 now";
  EXPECT_EQ(ReadOne(line.far(), 1, RM::kStationAddress), 1);
  // The first module moves the line: now station 5 hears it again.
  const auto to1 = WriteRequest(1, RM::kBusSpeed, k19200);
  EXPECT_EQ(Ask(line.far(), to1, to1.size(), 3s), to1);
  EXPECT_EQ(ReadOne(line.far(), 5, RM::kStationAddress), 5);
  EXPECT_EQ(ReadOne(line.far(), 1, RM::kStationAddress), 1);
  loop.requestStop();
  t.join();
}

// The state file of a bus.
TEST(BusState, SectionsRoundTripAndTheSingleFormStaysReadable) {
  sim::ModuleSettings a, b;
  a.comm.station = 1;
  a.channels[2].sensorType = 0x10;
  b.comm.station = 6;  // started at 5, its address changed since
  b.channels[15].offset = -12;
  const std::vector<sim::StateEntry> bus = {{1, a}, {5, b}};
  std::vector<sim::StateEntry> back;
  std::string err;
  ASSERT_TRUE(sim::parseBusState(sim::formatBusState(bus), back, err)) << err;
  EXPECT_EQ(back, bus);

  // A file of one module, as a single module writes and always wrote it.
  const std::vector<sim::StateEntry> one = {{0, a}};
  EXPECT_EQ(sim::formatBusState(one), sim::formatState(a));
  ASSERT_TRUE(sim::parseBusState(sim::formatState(a), back, err)) << err;
  EXPECT_EQ(back, one);

  // A section's absent keys are defaults, at the slot's station.
  ASSERT_TRUE(sim::parseBusState("[module 9]\nk=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n", back, err)) << err;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].slot, 9);
  EXPECT_EQ(back[0].settings.comm.station, 9);
  EXPECT_EQ(back[0].settings.channels[15].k, 16);
  EXPECT_EQ(back[0].settings.channels[0].sensorType, sim::ModuleSettings{}.channels[0].sensorType);
}

TEST(BusState, BadFilesAreRefusedNamingTheLine) {
  const struct {
    const char* text;
    const char* error;
  } table[] = {
      {"[module 1]\nstation=1\n[module 1]\n", "line 3: [module 1] twice"},
      {"station=2\n[module 1]\n", "line 2: settings before the first [module N]"},
      {"[module 0]\n", "line 1: a section is \"[module N]\" with N 1..247"},
      {"# bus\n[modul 3]\n", "line 2: a section is \"[module N]\" with N 1..247"},
      {"[module 3\n", "line 1: a section is \"[module N]\" with N 1..247"},
      {"[module 3]\nstation=300\n", "line 2: station must be 1..247"},
      {"[module 3]\nspeed\n", "line 2: no '='"},
  };
  for (const auto& row : table) {
    std::vector<sim::StateEntry> entries = {{4, {}}};
    std::string err;
    EXPECT_FALSE(sim::parseBusState(row.text, entries, err)) << row.text;
    EXPECT_EQ(err, row.error) << row.text;
    EXPECT_EQ(entries.size(), 1u) << "left as it was";
  }
  // A single module's file has no sections.
  sim::ModuleSettings s;
  std::string err;
  EXPECT_FALSE(sim::parseState("[module 1]\nstation=2\n", s, err));
  EXPECT_EQ(err, "line 1: sections belong to a bus state file");
}

}  // namespace
