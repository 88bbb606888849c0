// Commissioning a rack in real time: 16 paced virtual modules at 9600 on one
// pty, every channel setting differing from the plan, against the line time
// of the frames it sent and received plus the waits between readings; then
// the rerun, where everything already passes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "commission/Commission.h"
#include "modbus/RtuMaster.h"
#include "platform/PosixSerialLayer.h"
#include "sim/BackgroundModule.h"

namespace {

using Clock = std::chrono::steady_clock;

// Maps port 1 to the pty of the virtual bus; other ports get an empty entry.
class OnePort final : public platform::PortSettings {
 public:
  std::string path;
  std::string entry(int port) override { return port == 1 ? path : std::string(); }
};

commission::Plan rackPlan(int modules) {
  commission::Plan plan;
  plan.name = "bench";
  plan.line = {.baud = 9600};
  for (int st = 1; st <= modules; ++st) {
    commission::PlanModule m;
    m.label = "M" + std::to_string(st);
    m.station = st;
    for (int i = 0; i < module::kChannels; ++i) {
      auto& ch = m.config.channels[static_cast<size_t>(i)];
      ch.typeCode = 0x10;  // K: the virtual module starts at PT100
      ch.enabled = i != 15;
      // Offset, k and b each differ from channel to channel: CH1 gets 1, 900 and 0, CH16 gets 16,
      // 915 and 15. A value that landed on the wrong channel would not match the plan.
      ch.offsetTenths = static_cast<int16_t>(i + 1);
      ch.k = static_cast<uint16_t>(900 + i);
      ch.b = static_cast<uint16_t>(i);
    }
    m.config.channels[15].enabled = false;
    // Code 5 is 9600, the speed of plan.line above; change both together, or the plan asks the
    // modules for another speed than its line has.
    m.config.comm = {.station = static_cast<uint16_t>(st), .busSpeedCode = 5};
    plan.modules.push_back(m);
  }
  return plan;
}

}  // namespace

int main() {
  const int kModules = 16;
  sim::BackgroundModule::Config c;
  c.collectLog = false;
  std::vector<uint16_t> st;
  for (int i = 1; i <= kModules; ++i) c.bus.push_back(sim::ModuleSettings{.comm = {.station = static_cast<uint16_t>(i)}});
  for (auto& m : c.bus)
    for (auto& ch : m.channels) ch.enable = 0;  // so that enable differs on CH1..15 too, and CH16 stays off
  // CH16 starts on where the plan has it off, the reverse of CH1 to CH15, so enable has to be
  // written on all sixteen.
  for (auto& m : c.bus) m.channels[15].enable = 1;
  std::string err;
  auto bus = sim::BackgroundModule::start(c, err);
  if (!bus) {
    std::fprintf(stderr, "virtual bus: %s\n", err.c_str());
    return 1;
  }
  OnePort ports;
  ports.path = bus->path();
  // The process id in the name keeps runs at the same time out of each other's directory.
  const std::string devDir =
      (std::filesystem::temp_directory_path() / ("qv64k-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(devDir);
  platform::PosixSerialLayer layer(ports, devDir);
  modbus::SteadyLineClock clock;
  modbus::RtuMaster master(layer, clock, 1);
  if (auto r = master.open({.baud = 9600}); !r) {
    std::fprintf(stderr, "%s\n", modbus::describe(r.error()).c_str());
    return 1;
  }
  size_t bytes = 0;
  // Adds up the bytes of the reported frames; the total is reset before each run and becomes the
  // line time below.
  master.setFrameCallback([&](const modbus::FrameEvent& f) { bytes += f.bytes.size(); });

  const commission::Plan plan = rackPlan(kModules);
  commission::CommissionOptions o;  // 5 readings 200 ms apart
  // Both passes use the same bus and master, so the second finds the settings the first one wrote.
  // The order matters: only the first pass starts from modules that differ from the plan.
  for (const char* run : {"first run (every setting differs)", "rerun (everything already so)"}) {
    bytes = 0;
    // The master's request count runs on across passes, hence the difference from this starting
    // value.
    const uint64_t frames0 = master.stats().requests;
    const auto t0 = Clock::now();
    const auto result = commission::commissionPlan(master, clock, plan, o);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    size_t written = 0, passed = 0;
    for (const auto& m : result.modules) {
      for (const auto& c : m.changes) written += c.state == commission::SettingChange::State::Written;
      passed += m.passed();
    }
    for (const auto& m : result.modules)
      if (!m.passed())
        for (const auto& ch : m.checks)
          if (!ch.pass) std::printf("  %s failed %s: %s\n", m.label.c_str(), ch.name.c_str(), ch.detail.c_str());
    // Bytes only: the silences between frames are not included, so they show up in the ratio as
    // time above the line time.
    const double lineMs = modbus::lineTimeUs(master.line(), bytes) / 1000.0;
    // Five readings have four gaps, so 16 modules one after another wait 16 x 4 x 200 = 12800 ms.
    const double waitsMs = static_cast<double>(kModules) * (o.samples - 1) * o.intervalMs;
    std::printf("%s: %d modules at 9600, %zu passed, %zu settings written, %llu transactions, %zu bytes\n", run, kModules,
                passed, written, static_cast<unsigned long long>(master.stats().requests - frames0), bytes);
    std::printf("  took %.0f ms; line time of the frames %.0f ms + waits between readings %.0f ms = %.0f ms; ratio %.3f"
                " (without the waits: %.3f)\n",
                took, lineMs, waitsMs, lineMs + waitsMs, took / (lineMs + waitsMs), (took - waitsMs) / lineMs);
  }
  master.close();
  std::error_code ec;
  // With the error code overload a failed removal does not throw. The exit code stays 0 even if
  // modules failed their checks; those are only printed.
  std::filesystem::remove_all(devDir, ec);
  return 0;
}
