// The endpoints and the qv64k-sim program over real ptys. Real time, bounded.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "codec/Module1.h"
#include "codec/RegisterMap.h"
#include "sim/Endpoint.h"
#include "sim/SlaveLoop.h"
#include "sim/StateFile.h"
#include "tests/sim/LibmodbusMaster.h"

namespace RM = RegisterMap;
using namespace std::chrono_literals;

namespace {

// Ceiling of the waits below, which end with their event: starting a
// sanitizer build of the program on a loaded machine can take seconds.
constexpr auto kWait = 10s;

// The predicate runs before the clock is looked at, so it is tried at least once and once more
// after the last sleep, even when the limit has passed by then. It runs in the calling thread and
// is not called again after it returned true. Callers rely on that: their predicates collect bytes
// or reap a child, which cannot be repeated.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(PtyEndpoint, LinkMadeReplacedAndRemoved) {
  QTemporaryDir dir;
  const std::string link = dir.filePath("com1").toStdString();
  std::string err;
  ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);  // a stale link is replaced
  {
    auto pty = sim::PtyEndpoint::create(link, err);
    ASSERT_TRUE(pty) << err;
    // readlink writes no terminator. The zeroed buffer and the length of one less than its size
    // leave a zero at the end.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), pty->slavePath());
  }
  struct stat st {};
  // lstat looks at the link itself. stat would also fail on a link left dangling after the pty
  // closed, and so would hide a leftover.
  EXPECT_NE(::lstat(link.c_str(), &st), 0);  // gone with the endpoint

  const std::string file = dir.filePath("plain").toStdString();
  // The temporary stream is closed at the end of this statement, so the file is on disk before
  // create meets it. A regular file at the link's path must be refused, unlike the stale link
  // above.
  std::ofstream(file) << "keep";
  EXPECT_FALSE(sim::PtyEndpoint::create(file, err));
  EXPECT_NE(err.find("not a symbolic link"), std::string::npos) << err;
}

// The tool closing and reopening the port must not hang up the module's line.
TEST(PtyEndpoint, PortCanBeClosedAndOpenedAgain) {
  std::string err;
  auto pty = sim::PtyEndpoint::create("", err);
  ASSERT_TRUE(pty) << err;
  // The module counts in milliseconds while the loop's clock gives microseconds, hence the
  // division.
  sim::VirtualModule module({}, {}, sim::SlaveLoop::nowUs() / 1000);
  sim::LoopOptions o;
  o.pacing = false;
  sim::SlaveLoop loop(*pty, module, o);
  std::thread t([&] { EXPECT_EQ(loop.run(), 0); });
  for (int round = 0; round < 3; ++round) {
    // The master is local to the round, so each pass sets up its connection anew while the same
    // endpoint, module and loop keep running.
    LibmodbusMaster m(pty->slavePath(), 9600, 1, 1);
    ASSERT_TRUE(m.ok());
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(m.ctx(), RM::kStationAddress, 1, &v), 1) << round;
    EXPECT_EQ(v, 1);
  }
  // The thread uses loop by reference, so it has to be stopped and joined before loop, module and
  // pty go out of scope.
  loop.requestStop();
  t.join();
}

// --device: the module sets the line itself; a pty's slave stands in for a
// serial device, its master for the cable's far end.
TEST(DeviceEndpoint, SetsItsLineAndFollowsASpeedChange) {
  const int far = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  // The slave side can be opened only after grantpt and unlockpt, so both come before
  // DeviceEndpoint::open gets the path.
  ASSERT_EQ(grantpt(far), 0);
  ASSERT_EQ(unlockpt(far), 0);
  const std::string path = ptsname(far);
  std::string err;
  sim::CommSettings comm;
  comm.speedCode = 8;  // 43000: no B constant, set through BOTHER
  comm.stopCode = 2;
  auto dev = sim::DeviceEndpoint::open(path, comm, err);
  ASSERT_TRUE(dev) << err;
  sim::PeerLine line;
  // On Linux the termios calls on a pty master act on the slave's settings, so the far end can
  // read what the endpoint set.
  ASSERT_TRUE(sim::readLine2(far, line, err)) << err;
  EXPECT_EQ(line.speed, 43000u);
  EXPECT_TRUE(line.twoStopBits);

  sim::ModuleSettings s;
  // The module starts with the settings the device was opened with. Otherwise the line and the
  // module would disagree about the speed from the first request on.
  s.comm = comm;
  sim::VirtualModule module(s, {}, sim::SlaveLoop::nowUs() / 1000);
  sim::LoopOptions o;
  o.pacing = false;
  sim::SlaveLoop loop(*dev, module, o);
  std::thread t([&] { EXPECT_EQ(loop.run(), 0); });
  // The far end writes raw frames: 19200 (code 6) into the speed register.
  const auto req = Module1::WithCRC({1, 6, 0, 0x1F, 0, 6});
  ASSERT_EQ(::write(far, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  uint8_t buf[16];
  size_t got = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        // The echo may arrive in pieces, so each call appends behind what is already there. The
        // request is 8 bytes, six plus the CRC, and fits the buffer of 16.
        const ssize_t n = ::read(far, buf + got, sizeof buf - got);
        if (n > 0) got += static_cast<size_t>(n);
        return got >= req.size();
      },
      kWait));
  EXPECT_TRUE(std::equal(req.begin(), req.end(), buf));  // the echo
  // The echo still belongs to the old speed and the line changes around it, so having the echo
  // does not prove the change is done. The line is therefore polled until it reads 19200.
  EXPECT_TRUE(WaitFor([&] { return sim::readLine2(far, line, err) && line.speed == 19200; }, kWait)) << line.speed;
  loop.requestStop();
  t.join();
  ::close(far);
}

// The program: link, options, SIGTERM, and settings kept in --state.
class SimProgram : public ::testing::Test {
 protected:
  // Returns as soon as the child is forked, which says nothing about the program being ready;
  // callers wait for its link. The arguments are taken by value because argv needs writable
  // strings that live until execv.
  pid_t start(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv{const_cast<char*>(QV64K_SIM_EXE)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QV64K_SIM_EXE, argv.data());
      // _exit leaves without running the exit handlers and stream flushes copied from the test
      // process. Code 127 differs from the 0 and 2 the tests expect, so a failed execv shows up as
      // a failure.
      _exit(127);
    }
    return pid;
  }
  // Asks with SIGTERM and polls for the end. A child that outlasts the limit is killed and reaped,
  // so no process is left over. The result is -1 for that case and also for death by a signal, so
  // a 0 proves that the program handled SIGTERM and exited by itself.
  int stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kWait);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // For command lines on which the program should end unasked. If it wrongly accepts a bad option
  // and goes on serving, the wait runs out and the result is -1, not the expected 2.
  int run(std::vector<std::string> args) {
    const pid_t pid = start(std::move(args));
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kWait)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // gtest builds a new fixture for each test, so link and state files of the same name in
  // different tests never meet.
  QTemporaryDir dir;
};

TEST_F(SimProgram, RefusesBadOptions) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(run({"--version"}), 0);  // and ends at once, before any pty
  const std::vector<std::vector<std::string>> bad = {
      {"--baud", "7200"}, {"--station", "0"}, {"--stop-bits", "3"}, {"--parity", "mark"},
      {"--open-sensor", "17"}, {"--split", "x"}, {"--bad-crc", "sometimes"}, {"--frobnicate"},
      {"--link"}, {"--device", "/nonexistent/tty"}, {"--true-value", "x"}, {"--true-value", "1.25"},
      {"--true-value", "-"}, {"--true-value", ".5"}, {"--true-value", "3000.1"},
  };
  for (const auto& args : bad) EXPECT_EQ(run(args), 2) << args[0];
}

TEST_F(SimProgram, StopsOnSigtermAndKeepsItsSettings) {
  const std::string link = dir.filePath("com1").toStdString();
  const std::string state = dir.filePath("module.state").toStdString();
  pid_t pid = start({"--link", link, "--state", state, "--no-pacing", "--quiet"});
  struct stat st {};
  // The link's appearance is the sign that the program is up and its pty can be opened.
  ASSERT_TRUE(WaitFor([&] { return ::lstat(link.c_str(), &st) == 0; }, kWait));
  {
    LibmodbusMaster m(link, 9600, 1, 1);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(modbus_write_register(m.ctx(), RM::kSensorTypeBase + 3, 0x1F), 1);
    // The address is written last because this master keeps addressing station 1, which the module
    // leaves with this write.
    ASSERT_EQ(modbus_write_register(m.ctx(), RM::kStationAddress, 5), 1);
  }
  EXPECT_EQ(stop(pid), 0);
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";

  sim::ModuleSettings saved;
  std::string err;
  ASSERT_EQ(sim::loadState(state, saved, err), sim::LoadResult::Loaded) << err;
  EXPECT_EQ(saved.comm.station, 5);
  EXPECT_EQ(saved.channels[3].sensorType, 0x1F);

  // Power cycle: the next run answers at station 5 with the stored type.
  pid = start({"--link", link, "--state", state, "--no-pacing", "--quiet"});
  // The link was seen to be gone after the first run, so finding it here means the second process
  // made it.
  ASSERT_TRUE(WaitFor([&] { return ::lstat(link.c_str(), &st) == 0; }, kWait));
  {
    LibmodbusMaster m(link, 9600, 1, 5);
    ASSERT_TRUE(m.ok());
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(m.ctx(), RM::kSensorTypeBase + 3, 1, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 0x1F);
  }
  EXPECT_EQ(stop(pid), 0);

  std::ofstream(state) << "station=300\n";
  EXPECT_EQ(run({"--state", state}), 2);  // a damaged file is reported, not used
}

// A bus: --station repeated or --stations, each module its own state entry.
TEST_F(SimProgram, ABusKeepsEachModulesSettings) {
  const std::string link = dir.filePath("com1").toStdString();
  const std::string state = dir.filePath("bus.state").toStdString();
  // Channels count from 1 on the command line and from 0 in registers and arrays: CH3 is base + 2
  // and channels[2].
  const uint16_t typeReg = RM::kSensorTypeBase + 2;
  struct stat st {};
  pid_t pid = start({"--link", link, "--state", state, "--stations", "1,5", "--open-sensor", "3@5", "--quiet"});
  ASSERT_TRUE(WaitFor([&] { return ::lstat(link.c_str(), &st) == 0; }, 3s));
  {
    LibmodbusMaster m(link, 9600, 1, 5);
    ASSERT_TRUE(m.ok());
    uint16_t t = 0;
    ASSERT_EQ(modbus_read_registers(m.ctx(), RM::kTemperatureBase + 2, 1, &t), 1) << modbus_strerror(errno);
    // Modbus registers arrive as unsigned 16-bit values, while the temperature is signed, so it is
    // cast before the comparison.
    EXPECT_EQ(static_cast<int16_t>(t), RM::kFaultTemperature) << "CH3 of station 5 is open";
    ASSERT_EQ(modbus_write_register(m.ctx(), typeReg, 0x1F), 1);
    ASSERT_EQ(modbus_write_register(m.ctx(), RM::kStationAddress, 6), 1);
    // Turns the same connection to the other module. Station 1 serves as the control: the open
    // sensor given as 3@5 must not show there.
    m.setSlave(1);
    ASSERT_EQ(modbus_read_registers(m.ctx(), RM::kTemperatureBase + 2, 1, &t), 1) << modbus_strerror(errno);
    EXPECT_NE(static_cast<int16_t>(t), RM::kFaultTemperature) << "CH3 of station 1 is not";
  }
  EXPECT_EQ(stop(pid), 0);

  std::vector<sim::StateEntry> saved;
  std::string err;
  ASSERT_EQ(sim::loadBusState(state, saved, err), sim::LoadResult::Loaded) << err;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].slot, 1);
  EXPECT_EQ(saved[0].settings.channels[2].sensorType, sim::ModuleSettings{}.channels[2].sensorType);
  // The slot stays the station the module was started at, while comm.station holds the address it
  // was moved to. The entry therefore keeps its place in the file after the change from 5 to 6.
  EXPECT_EQ(saved[1].slot, 5);
  EXPECT_EQ(saved[1].settings.comm.station, 6);
  EXPECT_EQ(saved[1].settings.channels[2].sensorType, 0x1F);

  // Without stations the file makes the bus (5 now at 6); with one station the
  // other entry is kept.
  pid = start({"--link", link, "--state", state, "--no-pacing", "--quiet"});
  ASSERT_TRUE(WaitFor([&] { return ::lstat(link.c_str(), &st) == 0; }, 3s));
  {
    LibmodbusMaster m(link, 9600, 1, 6);
    ASSERT_TRUE(m.ok());
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(m.ctx(), typeReg, 1, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 0x1F);
    m.setSlave(1);
    // The next run writes 998 to this register, so the value found in the end tells which run
    // saved last.
    EXPECT_EQ(modbus_write_register(m.ctx(), RM::kKValueBase, 999), 1) << modbus_strerror(errno);
  }
  EXPECT_EQ(stop(pid), 0);
  pid = start({"--link", link, "--state", state, "--station", "1", "--quiet"});
  ASSERT_TRUE(WaitFor([&] { return ::lstat(link.c_str(), &st) == 0; }, 3s));
  {
    LibmodbusMaster m(link, 9600, 1, 1);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(modbus_write_register(m.ctx(), RM::kKValueBase, 998), 1) << modbus_strerror(errno);
  }
  EXPECT_EQ(stop(pid), 0);
  // The last run had station 1 alone but saved to a file with two entries. Its own entry must
  // carry the new 998 and the other must come through the rewrite.
  ASSERT_EQ(sim::loadBusState(state, saved, err), sim::LoadResult::Loaded) << err;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].settings.channels[0].k, 998);
  EXPECT_EQ(saved[1].settings.channels[2].sensorType, 0x1F) << "the entry of station 5 was kept";
}

TEST_F(SimProgram, ASingleModulesStateFileGoesToTheFirstStationOfABus) {
  const std::string link = dir.filePath("com1").toStdString();
  const std::string state = dir.filePath("old.state").toStdString();
  sim::ModuleSettings old;
  old.comm.station = 3;
  old.channels[7].sensorType = 0x11;
  std::string err;
  ASSERT_TRUE(sim::saveState(state, old, err)) << err;
  // Station 7 is named first, yet the old settings are expected at 2: the first station is the
  // lowest, not the first on the command line. The stored address 3 is on neither list and gives
  // way to 2.
  const pid_t pid = start({"--link", link, "--state", state, "--station", "7", "--station", "2", "--quiet"});
  struct stat st {};
  ASSERT_TRUE(WaitFor([&] { return ::lstat(link.c_str(), &st) == 0; }, 3s));
  {
    LibmodbusMaster m(link, 9600, 1, 2);
    ASSERT_TRUE(m.ok());
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(m.ctx(), RM::kSensorTypeBase + 7, 1, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 0x11);
    m.setSlave(7);
    EXPECT_EQ(modbus_read_registers(m.ctx(), RM::kSensorTypeBase + 7, 1, &v), 1) << modbus_strerror(errno);
    // The second module must start from defaults, not from a copy of the old file's settings.
    EXPECT_EQ(v, sim::ModuleSettings{}.channels[7].sensorType);
  }
  EXPECT_EQ(stop(pid), 0);
  std::vector<sim::StateEntry> saved;
  ASSERT_EQ(sim::loadBusState(state, saved, err), sim::LoadResult::Loaded) << err;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].slot, 2);
  EXPECT_EQ(saved[0].settings.channels[7].sensorType, 0x11);
  EXPECT_EQ(saved[1].slot, 7);
}

TEST_F(SimProgram, RefusesABadBus) {
  const std::vector<std::vector<std::string>> bad = {
      {"--station", "5", "--station", "5"},
      {"--stations", "1,5,1"},
      {"--stations", "1,x"},
      {"--stations", "9-3"},
      {"--stations", "0"},
      {"--stations", ""},
      {"--stations", "1,5", "--open-sensor", "3@7"},
      {"--open-sensor", "3@"},
      {"--stations", "1,5", "--outage", "1,2@7"},
      {"--outage", "1"},
      {"--outage", "1,0"},
      {"--outage", "1,5,5"},
      {"--outage", "x,5"},
      {"--outage", "-1,5"},
      {"--outage", "1,5,10,3"},
      {"--outage", "1,5@"},
      {"--stations", "1,5", "--no-answer", "always@7"},
      {"--no-answer", "always@"},
      {"--no-answer", "always@0"},
      {"--delay", "50,every=2@x"},
  };
  // Some rows are well formed and wrong only for their bus, such as 3@7 with stations 1 and 5.
  // Each row has at least two entries, so args[1] exists.
  for (const auto& args : bad) EXPECT_EQ(run(args), 2) << args[0] << " " << args[1];
  const std::string state = dir.filePath("dup.state").toStdString();
  std::ofstream(state) << "[module 1]\n[module 1]\n";
  EXPECT_EQ(run({"--state", state}), 2);
}

}  // namespace
