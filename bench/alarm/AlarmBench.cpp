// The alarm engine over a bus of 16 stations of 16 channels, every channel
// with all four limits, a deadband, delays and a rate: one reading of each
// station per period. "per_channel" is the time per channel evaluated.
#include <benchmark/benchmark.h>

#include <cmath>

#include "alarm/AlarmEngine.h"

namespace {

using namespace alarms;

constexpr int kStations = 16;
constexpr int64_t kPeriodUs = 1'000'000;

class BenchClock final : public AlarmClock {
 public:
  int64_t nowUs() override { return now; }
  int64_t utcMs() override { return 1'798'963'200'000 + now / 1000; }
  int64_t now = 0;
};

AlarmRules busRules() {
  ChannelRules c;
  c.hh = Limit{90, Severity::Critical};
  c.h = Limit{80, Severity::Major};
  c.l = Limit{10, Severity::Major};
  c.ll = Limit{0, Severity::Critical};
  c.deadband = 1;
  c.onDelayS = 2;
  c.offDelayS = 2;
  c.rate = RateRule{5, 60, Severity::Minor};
  AlarmRules rules;
  for (int s = 1; s <= kStations; ++s) rules.stations[s].channels.fill(c);
  return rules;
}

// Values swing around 45 degrees by `swing`, a cycle taking `cycles`
// readings. 20 slowly stays inside every limit and below the rate (the
// usual case); 60 quickly crosses them all, raising and clearing all the
// time (the worst).
void run(benchmark::State& state, double swing, double cycles) {
  BenchClock clock;
  AlarmEngine engine(busRules(), clock, kPeriodUs);
  module::StationReading r;
  r.enabled.fill(true);
  uint64_t cycle = 0, events = 0;
  for (auto _ : state) {
    clock.now += kPeriodUs;
    ++cycle;
    for (int s = 1; s <= kStations; ++s) {
      r.station = s;
      r.cycle = cycle;
      for (int ch = 0; ch < module::kChannels; ++ch) {
        const double v = 45 + swing * std::sin(static_cast<double>(cycle) * 6.283 / cycles + ch + s * 0.3);
        r.temps[static_cast<size_t>(ch)].tenths = static_cast<int16_t>(std::lround(v * 10));
      }
      auto e = engine.feed(r);
      events += e.size();
      benchmark::DoNotOptimize(e.data());
    }
  }
  const double channels = static_cast<double>(state.iterations()) * kStations * module::kChannels;
  state.counters["per_channel"] = benchmark::Counter(channels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["events_per_reading"] = static_cast<double>(events) / (static_cast<double>(state.iterations()) * kStations);
}

void BM_BusInsideLimits(benchmark::State& state) { run(state, 20, 4000); }
void BM_BusCrossingLimits(benchmark::State& state) { run(state, 60, 120); }

BENCHMARK(BM_BusInsideLimits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusCrossingLimits)->Unit(benchmark::kMicrosecond);

}  // namespace
