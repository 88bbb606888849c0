// The service's history writer at its design load: 4 lines of 16 stations
// read once a second. One iteration is one second of data, 64 readings and
// the commit of the second before (with its sync), so the CPU time per
// iteration is the CPU per second of data: 10 ms would be 1% of a core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "history/HistoryStore.h"

namespace {

// Time moves only by the benchmark's hand: one second per iteration.
class StepClock final : public modbus::LineClock {
 public:
  int64_t nowUs() override { return now; }
  void waitUs(int64_t us) override { now += us; }
  int waitForInput(platform::SerialLayer&, int, int64_t us) override {
    now += us;
    return 0;
  }
  int64_t now = 1'000'000;
};

module::StationReading reading(int station, int64_t second) {
  module::StationReading r;
  r.station = station;
  r.enabled.fill(true);
  std::array<uint16_t, module::kChannels> types{};
  types.fill(*module::sensorCodeOf("K"));
  r.types = types;
  for (int i = 0; i < module::kChannels; ++i)
    r.temps[i].tenths = static_cast<int16_t>(200 + 10 * i + (second + station) % 7);
  if (station == 3) r.temps[5].tenths = module::kFaultTemperature;  // one open sensor on each line
  r.roundTripUs = 41'000;
  return r;
}

void BM_AppendOneSecondOf4x16(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "qv64k-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  StepClock clock;
  auto store = history::HistoryStore::open(dir + "/history.sqlite", 90, clock);
  if (!store) {
    state.SkipWithError(modbus::describe(store.error()).c_str());
    return;
  }
  const char* lines[] = {"rack1", "rack2", "rack3", "rack4"};
  int64_t second = 0;
  const int64_t t0 = 1'798'970'400'000;
  for (auto _ : state) {
    for (const char* line : lines)
      for (int st = 1; st <= 16; ++st)
        if (auto a = (*store)->append(line, reading(st, second), t0 + second * 1000 + st * 40); !a) {
          state.SkipWithError(modbus::describe(a.error()).c_str());
          break;
        }
    ++second;
    clock.now += 1'000'000;
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["committed"] = static_cast<double>((*store)->committed());
  (void)(*store)->close();
  store.value().reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_AppendOneSecondOf4x16)->Unit(benchmark::kMicrosecond);

}  // namespace
