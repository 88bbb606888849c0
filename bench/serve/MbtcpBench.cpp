// The service's Modbus TCP server under load: 8 libmodbus clients at once
// read a station's 16 temperature registers back to back over loopback
// while the line polls 16 virtual stations at 9600 bit/s as fast as it can
// (a read through the line takes about 50 ms there). Every answer comes from
// the line's cache; the figure is the latency each client sees.
// Usage: bench_serve_mbtcp [SECONDS]   (default 10)
#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "codec/RegisterMap.h"
#include "serve/ModbusTcpServer.h"
#include "sim/BackgroundModule.h"
#include "tests/serve/PolledLine.h"

namespace {

constexpr int kClients = 8;
constexpr int kStations = 16;

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  sim::BackgroundModule::Config config;
  config.bus = sim::BackgroundModule::stations({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  config.collectLog = false;
  std::string err;
  auto bus = sim::BackgroundModule::start(config, err);
  if (!bus) {
    std::fprintf(stderr, "virtual bus: %s\n", err.c_str());
    return 1;
  }
  std::vector<int> stations;
  for (int st = 1; st <= kStations; ++st) stations.push_back(st);
  // Fresh for one cycle of the 16 (about 0.8 s at 9600) plus one line time,
  // with room for a slow cycle on a loaded machine.
  servetest::PolledLine line({.device = bus->path(), .line = {}, .stations = stations, .freshUs = 2'000'000});
  if (auto r = line.start(); !r) {
    std::fprintf(stderr, "line: %s\n", modbus::describe(r.error()).c_str());
    return 1;
  }
  serve::ModbusTcpServer server({{&line, stations}});
  if (auto r = server.start({"127.0.0.1", 0}); !r) {
    std::fprintf(stderr, "server: %s\n", modbus::describe(r.error()).c_str());
    return 1;
  }
  // Every station in the cache before the clock starts.
  if (!line.waitForCycles(2, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the line did not poll\n");
    return 1;
  }
  const uint64_t repliesBefore = bus->replies();
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  std::atomic<int> failures{0};
  std::vector<std::vector<double>> perClient(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.port());
      if (!ctx || modbus_connect(ctx) != 0) {
        ++failures;
        return;
      }
      modbus_set_response_timeout(ctx, 5, 0);
      uint16_t regs[16];
      for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        modbus_set_slave(ctx, 1 + (c + i) % kStations);
        const auto a = std::chrono::steady_clock::now();
        const int n = modbus_read_registers(ctx, RegisterMap::kTemperatureBase, 16, regs);
        const auto b = std::chrono::steady_clock::now();
        if (n != 16) ++failures;
        perClient[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(b - a).count());
      }
      modbus_close(ctx);
      modbus_free(ctx);
    });
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t lineReplies = bus->replies() - repliesBefore;

  std::vector<double> all;
  for (auto& v : perClient) all.insert(all.end(), v.begin(), v.end());
  const auto s = server.stats();
  const double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99), p999 = percentile(all, 0.999);
  const double worst = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  std::printf(
      "mbtcp   cached 16-register reads from %d clients at once over %.1f s: %zu reads (%.0f/s), p50 %.3f ms, "
      "p99 %.3f ms (goal <= 2), p99.9 %.3f ms, max %.3f ms; %d failed; server: %llu from the cache, %llu queued\n"
      "        meanwhile the line at 9600 bit/s: %llu replies of its %d stations (%.1f/s, about %.0f ms each)\n",
      kClients, elapsed, all.size(), static_cast<double>(all.size()) / elapsed, p50, p99, p999, worst,
      failures.load(), static_cast<unsigned long long>(s.cached), static_cast<unsigned long long>(s.queued),
      static_cast<unsigned long long>(lineReplies), kStations, static_cast<double>(lineReplies) / elapsed,
      lineReplies ? 1000.0 * elapsed / static_cast<double>(lineReplies) : 0.0);
  return failures.load() == 0 && p99 <= 2.0 ? 0 : 2;
}
