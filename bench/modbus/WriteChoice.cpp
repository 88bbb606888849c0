// The RTU master against the paced virtual module on a pty, in real time:
// the round trip of a 16-register read against its line time, single writes
// against one 10 hex frame for n registers of a block (what decides how the
// module client writes a block), and a whole configuration written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "modbus/RtuMaster.h"
#include "module/ModuleClient.h"
#include "platform/PosixSerialLayer.h"
#include "sim/BackgroundModule.h"

namespace {

using Clock = std::chrono::steady_clock;

// Settings with a single entry: port 1 gives the pty's path, any other number an empty string. Rig
// fills in the path once the module has started, before the layer is built on it.
class OnePort final : public platform::PortSettings {
 public:
  std::string path;
  std::string entry(int port) override { return port == 1 ? path : std::string(); }
};

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A running module with an open master on its pty, built anew for each measurement. The order of
// the members matters: they are destroyed from the last to the first, so the layer goes before the
// ports and the module it was set up on.
struct Rig {
  std::unique_ptr<sim::BackgroundModule> module;
  OnePort ports;
  std::string devDir;
  std::unique_ptr<platform::PosixSerialLayer> layer;
  modbus::SteadyLineClock clock;
  std::unique_ptr<modbus::RtuMaster> master;

  explicit Rig(int baud) {
    sim::BackgroundModule::Config c;
    c.collectLog = false;
    // The result is dereferenced untested, so baud must be a rate that has a bus code.
    c.settings.comm.speedCode = *module::busCodeOf(baud);
    std::string err;
    module = sim::BackgroundModule::start(c, err);
    if (!module) {
      std::fprintf(stderr, "virtual module: %s\n", err.c_str());
      std::exit(1);
    }
    ports.path = module->path();
    // The process id keeps the folders of two benches running at once apart.
    devDir = (std::filesystem::temp_directory_path() / ("qv64k-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(devDir);
    layer = std::make_unique<platform::PosixSerialLayer>(ports, devDir);
    master = std::make_unique<modbus::RtuMaster>(*layer, clock, 1);
    if (auto r = master->open({.baud = baud}); !r) {
      std::fprintf(stderr, "%s\n", modbus::describe(r.error()).c_str());
      std::exit(1);
    }
  }
  ~Rig() {
    // The master goes first, while the layer and the device folder it was opened with still exist.
    master.reset();
    std::error_code ec;
    std::filesystem::remove_all(devDir, ec);
  }
};

void readTemperatures(int baud, int count) {
  Rig rig(baud);
  std::vector<double> ms;
  int failures = 0;
  // The first five reads are a warm-up: they are left out of the median, but a failure among them
  // is counted. A count of 30 makes 35 reads.
  for (int i = 0; i < count + 5; ++i) {
    const auto t0 = Clock::now();
    auto r = rig.master->readRegisters(1, RegisterMap::kTemperatureBase, 16);
    const double t = msSince(t0);
    if (!r) ++failures;
    else if (i >= 5) ms.push_back(t);
  }
  // The request is 8 bytes; the reply is 37: address, function and byte count, 32 bytes of data, 2
  // of CRC.
  const double line = modbus::lineTimeUs(rig.master->line(), 8 + 37) / 1000.0;
  std::printf("read 16 temperatures at %6d: median %6.2f ms, line time %6.2f ms, ratio %.3f, failures %d\n", baud,
              median(ms), line, median(ms) / line, failures);
  const auto& s = rig.master->stats();
  std::printf("  master: %s\n", modbus::summary(s).c_str());
}

void singlesAgainstBlock(int baud, int reps) {
  Rig rig(baud);
  std::printf("write n registers of a block at %d: singles (06) against one 10 hex frame, median of %d\n", baud, reps);
  for (int n : {1, 2, 3, 4, 8, 16}) {
    std::vector<double> single, block;
    for (int rep = 0; rep < reps; ++rep) {
      // All n values are equal and change with each repetition, so singles and block write the
      // same numbers, 1000 in the first round, 1001 in the next.
      std::vector<uint16_t> values(static_cast<size_t>(n), static_cast<uint16_t>(1000 + rep));
      auto t0 = Clock::now();
      for (int i = 0; i < n; ++i)
        if (!rig.master->writeRegister(1, static_cast<uint16_t>(RegisterMap::kKValueBase + i), values[0])) std::exit(2);
      // One sample covers all n single writes, not one of them. A failed write ends the program
      // instead, so no timeout gets into the medians.
      single.push_back(msSince(t0));
      t0 = Clock::now();
      if (!rig.master->writeRegisters(1, RegisterMap::kBValueBase, values)) std::exit(2);
      block.push_back(msSince(t0));
    }
    // A single costs 8 bytes out and 8 back; a block costs 9 + 2n out and 8 back. For n=1 that is
    // 16 bytes against 19, for n=2 already 32 against 21.
    const auto& line = rig.master->line();
    std::printf("  n=%2d: singles %7.2f ms (line %6.2f), block %6.2f ms (line %6.2f)\n", n, median(single),
                modbus::lineTimeUs(line, 16 * static_cast<size_t>(n)) / 1000.0, median(block),
                modbus::lineTimeUs(line, 17 + 2 * static_cast<size_t>(n)) / 1000.0);
  }
}

void wholeConfiguration(int baud) {
  Rig rig(baud);
  module::ModuleClient client(*rig.master, 1);
  auto have = client.readConfig();
  if (!have) std::exit(2);
  // Starting from what was read keeps the fields not set below at the module's own values.
  module::ModuleConfig want = *have;
  for (int i = 0; i < module::kChannels; ++i) {
    auto& ch = want.channels[static_cast<size_t>(i)];
    ch.typeCode = 0x10;
    ch.enabled = i % 2 == 0;
    ch.offsetTenths = static_cast<int16_t>(i - 8);
    ch.k = static_cast<uint16_t>(900 + i);
    ch.b = static_cast<uint16_t>(i);
  }
  // Taken after readConfig, so the frames of that first read are not counted; those that
  // writeConfig sends itself are.
  const uint64_t before = rig.master->stats().requests;
  const auto t0 = Clock::now();
  auto r = client.writeConfig(want, module::Scope::Channels);
  const double took = msSince(t0);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", modbus::describe(r.error).c_str());
    std::exit(2);
  }
  // Read 6 frames (comm 6 registers + 5 blocks), write 5 blocks, read back
  // all 6 again.
  const auto& line = rig.master->line();
  // In bytes: 50 for the two comm reads, 225 for the five block reads, 245 for the writes and 225
  // for the read back, 745 in 17 transactions. Silences between frames are not in it.
  const double lineMs = (2 * modbus::lineTimeUs(line, 8 + 17) + 5 * modbus::lineTimeUs(line, 8 + 37) +
                         5 * modbus::lineTimeUs(line, 41 + 8) + 5 * modbus::lineTimeUs(line, 8 + 37)) /
                        1000.0;
  std::printf("whole configuration (80 registers differ) at %d: %.1f ms in %llu frames, line time %.1f ms, ratio %.3f\n",
              baud, took, static_cast<unsigned long long>(rig.master->stats().requests - before), lineMs, took / lineMs);
}

}  // namespace

int main() {
  readTemperatures(9600, 30);
  readTemperatures(115200, 100);
  singlesAgainstBlock(9600, 5);
  singlesAgainstBlock(115200, 20);
  wholeConfiguration(9600);
  wholeConfiguration(115200);
  return 0;
}
