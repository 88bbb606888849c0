// listen against a libmodbus master that polls three virtual modules at the
// line's limit at 115200 bit/s, over a shared pty line: every transaction
// the master made must be a line of listen's, and listen must stay under 1%
// of a core. Usage: bench_listen [seconds] (default 600).
#include <modbus/modbus.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "sim/BackgroundModule.h"
#include "tests/diagnose/PtyBus.h"
#include "tests/support/TempDir.h"

// POSIX leaves it to the program to declare this; posix_spawn below hands it on so the child gets
// the bench's own environment.
extern char** environ;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  sim::BackgroundModule::Config config;
  sim::ModuleSettings base;
  base.comm.speedCode = static_cast<uint16_t>(sim::busCodeOfSpeed(115200));
  config.bus = sim::BackgroundModule::stations({1, 2, 3}, base);
  config.collectLog = false;
  std::string err;
  auto module = sim::BackgroundModule::start(std::move(config), err);
  if (!module) {
    std::fprintf(stderr, "bench_listen: %s\n", err.c_str());
    return 1;
  }
  diagtest::PtyBus bus(module->path(), B115200);
  if (!bus.ok()) return 1;
  testsupport::TempDir dir;
  const std::string out = dir.path() + "/listen.txt", errFile = dir.path() + "/listen.err";
  // Listen starts half a second before the polling and runs 3 s longer than it, which leaves about
  // 2.5 s after the deadline. The last poll may take a further second to time out, and still falls
  // within listen's run.
  const std::string secs = std::to_string(seconds + 3);
  // With exec the shell is replaced by listen under the same pid, so the CPU time that wait4
  // returns is listen's own and not that of a shell waiting for it.
  std::string cmd = "exec '" QV64K_CLI "' listen --port '" + bus.listenerPath() + "' --baud 115200 --seconds " + secs +
                    " >'" + out + "' 2>'" + errFile + "'";
  const char* args[] = {"sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // listen's port open before the first poll

  modbus_t* ctx = modbus_new_rtu(bus.masterPath().c_str(), 115200, 'N', 8, 1);
  if (!ctx || modbus_connect(ctx) != 0) return 1;
  modbus_set_response_timeout(ctx, 1, 0);
  uint64_t ok = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  // Stations go round 1, 2, 3, 1. The deadline is tested only between transactions, so the last
  // one may end after it.
  for (int station = 1; std::chrono::steady_clock::now() < end; station = station % 3 + 1) {
    modbus_set_slave(ctx, station);
    uint16_t regs[16];
    // libmodbus returns the number of registers read, or -1. A failed read still counts as a
    // transaction, because listen must print a line for it too.
    if (modbus_read_registers(ctx, 0x28, 16, regs) == 16) ++ok;
    else ++failed;
  }
  const double polled = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  modbus_close(ctx);
  modbus_free(ctx);

  int status = 0;
  rusage use{};
  // Blocks until listen exits by its own --seconds. Only then is its output file complete, and
  // only then are its user and system times final.
  wait4(pid, &status, 0, &use);
  const double cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
  std::ifstream in(out);
  uint64_t lines = 0, answered = 0;
  for (std::string l; std::getline(in, l);) {
    ++lines;
    answered += l.find(": CH1 ") != std::string::npos;
  }
  // For 600 s this gives 603.5 s, so the 1% goal allows about 6.03 s of CPU.
  const double wall = seconds + 3.5;  // listen's run, from its start
  std::printf("listen 115200, 3 stations, %d s: master %llu transactions (%llu failed, %.0f/s), listen %llu lines "
              "(%llu answered reads), lost %lld, bytes written by listen %llu, CPU %.2f s = %.2f%% of a core: %s\n",
              seconds, static_cast<unsigned long long>(ok + failed), static_cast<unsigned long long>(failed),
              (ok + failed) / polled, static_cast<unsigned long long>(lines), static_cast<unsigned long long>(answered),
              static_cast<long long>(ok + failed) - static_cast<long long>(lines),
              static_cast<unsigned long long>(bus.bytesFromListener()), cpu, 100.0 * cpu / wall,
              lines == ok + failed && answered == ok && bus.bytesFromListener() == 0 && cpu / wall <= 0.01 ? "goal met"
                                                                                                             : "GOAL MISSED");
  // What listen wrote to stderr is repeated here, before the temporary folder goes with dir.
  std::ifstream errIn(errFile);
  for (std::string l; std::getline(errIn, l);) std::printf("  listen: %s\n", l.c_str());
  // Status 0 says that the bench ran to its end; whether the goal was met stands in the printed
  // verdict.
  return 0;
}
