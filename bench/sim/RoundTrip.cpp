// Round trips of one libmodbus RTU master over a pty: against the virtual
// module and against a libmodbus slave, pacing off; then the virtual module
// paced at 9600 bit/s against the line time of request and reply.
#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/RegisterMap.h"
#include "sim/BackgroundModule.h"
#include "tests/e2e/LibmodbusSlave.h"

namespace {

// Times register reads by a libmodbus RTU master and prints the figures against two targets. For a
// run, main starts a slave and passes its path to Measure, which connects, times the reads one by
// one and reduces the samples to a Stats that Print writes as a line. The first two runs differ in
// the slave behind the path, so the ratio of their medians compares the slaves; the paced runs are
// held against a computed line time. A missed target is printed but leaves the exit code at 0.
struct Stats {
  double median, p90, mean, min;
  int failures;
};

// `count` reads of `registers` registers; times in microseconds.
Stats Measure(const std::string& path, int count, int registers) {
  modbus_t* ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
  modbus_set_slave(ctx, 1);
  modbus_set_response_timeout(ctx, 1, 0);
  if (modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "connect %s: %s\n", path.c_str(), modbus_strerror(errno));
    std::exit(1);
  }
  std::vector<double> us;
  // 125 registers is the most one Modbus read may carry, so `registers` must not go above it.
  uint16_t regs[125];
  int failures = 0;
  // The ten extra turns leave `count` samples when no read fails. A failure during warm-up still
  // counts in `failures`.
  for (int i = 0; i < count + 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = modbus_read_registers(ctx, RegisterMap::kTemperatureBase, registers, regs);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != registers) {
      ++failures;
      continue;
    }
    if (i >= 10) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());  // 10 warm-up
  }
  modbus_close(ctx);
  modbus_free(ctx);
  // Without a sample there is no front() to take and no size to divide by.
  if (us.empty()) return {0, 0, 0, 0, failures};
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  // Of 1000 sorted samples the median is us[500], the upper of the middle two, and p90 is us[900].
  return {us[us.size() / 2], us[us.size() * 9 / 10], sum / us.size(), us.front(), failures};
}

std::unique_ptr<sim::BackgroundModule> StartModule(bool pacing) {
  sim::BackgroundModule::Config c;
  c.loop.pacing = pacing;
  c.collectLog = false;
  std::string err;
  auto m = sim::BackgroundModule::start(c, err);
  if (!m) {
    std::fprintf(stderr, "virtual module: %s\n", err.c_str());
    std::exit(1);
  }
  return m;
}

void Print(const char* what, const Stats& s) {
  std::printf("%-44s median %8.1f us  p90 %8.1f us  mean %8.1f us  min %8.1f us  failures %d\n", what, s.median,
              s.p90, s.mean, s.min, s.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int pacedReads = argc > 2 ? std::atoi(argv[2]) : 200;
  std::printf("== pacing off, %d reads of 1 register, same libmodbus master\n", reads);
  Stats vm, lm;
  {
    auto m = StartModule(false);
    vm = Measure(m->path(), reads, 1);
  }
  {
    LibmodbusSlave slave;
    if (!slave.ok()) return 1;
    lm = Measure(slave.slavePath(), reads, 1);
  }
  Print("virtual module", vm);
  Print("libmodbus slave", lm);
  const double ratio = vm.median / lm.median;
  std::printf("median ratio virtual/libmodbus %.2f (target <= 2.00): %s\n", ratio,
              ratio <= 2.0 ? "met" : "MISSED");

  std::printf("== pacing on at 9600 bit/s 8N1, %d reads\n", pacedReads);
  auto m = StartModule(true);
  for (int registers : {1, 16}) {
    // 1 register makes 15 bytes, at 10 bits each 15625 us; 16 registers make 45 bytes and 46875
    // us.
    const int bytes = 8 + 5 + 2 * registers;  // request + reply
    const double lineUs = bytes * 10 * 1e6 / 9600;
    const Stats s = Measure(m->path(), pacedReads, registers);
    const std::string what = "virtual module, " + std::to_string(registers) + " register(s), " +
                             std::to_string(bytes) + " bytes";
    Print(what.c_str(), s);
    // Positive when slower than the line: a median of 16000 us against 15625 us gives +2.4%.
    const double dev = (s.median - lineUs) / lineUs * 100;
    std::printf("line time %.1f us, median off by %+.1f%% (target within 10%%): %s\n", lineUs, dev,
                std::abs(dev) <= 10 ? "met" : "MISSED");
  }
  return 0;
}
