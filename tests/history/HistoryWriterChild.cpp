// A writer that a test kills: appends a reading every 5 ms on the real
// clock (64 stations in turn, reading n's CH1 = n % 30000 and CH2 =
// n / 30000) and says on stdout after each append how many it has appended
// and after each commit how many are committed. It ends by itself after
// 60 s, so that it outlives no test.
#include <chrono>
#include <cstdio>
#include <thread>

#include "history/HistoryStore.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: history_writer_child DB\n");
    return 2;
  }
  modbus::SteadyLineClock clock;
  auto store = history::HistoryStore::open(argv[1], 90, clock);
  if (!store) {
    std::fprintf(stderr, "%s\n", modbus::describe(store.error()).c_str());
    return 1;
  }
  const int64_t start = clock.nowUs();
  uint64_t committed = 0;
  for (uint64_t n = 0; clock.nowUs() - start < 60'000'000; ++n) {
    module::StationReading r;
    r.station = static_cast<int>(n % 64) + 1;
    r.enabled.fill(true);
    r.temps[0].tenths = static_cast<int16_t>(n % 30000);
    r.temps[1].tenths = static_cast<int16_t>(n / 30000);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (auto a = (*store)->append("rack1", r, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        !a) {
      std::fprintf(stderr, "%s\n", modbus::describe(a.error()).c_str());
      return 1;
    }
    std::printf("appended %llu\n", static_cast<unsigned long long>(n + 1));
    if ((*store)->committed() != committed) {
      committed = (*store)->committed();
      std::printf("committed %llu\n", static_cast<unsigned long long>(committed));
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
