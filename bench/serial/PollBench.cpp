// One poll tick of the port object, and the port list on the real backend.
// Global operator new is counted so that the poll's "allocates nothing" is
// measured, not assumed: a run whose ticks allocate reports an error.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/StoredSerialLayer.h"
#include "serial/cComm.h"

namespace {
std::atomic<uint64_t> g_news{0};

void* counted(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* countedAligned(std::size_t n, std::align_val_t a) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  const std::size_t al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted(n); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a) { return countedAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// A serial layer that always has `waiting` bytes ready and costs nothing else.
class SteadyLayer final : public platform::SerialLayer {
 public:
  int waiting = 0;
  int sio_open(int) override { return 0; }
  int sio_close(int) override { return 0; }
  int sio_ioctl(int, int, int) override { return 0; }
  int sio_flowctrl(int, int) override { return 0; }
  int sio_DTR(int, int) override { return 0; }
  int sio_RTS(int, int) override { return 0; }
  int sio_getbaud(int) override { return 9600; }
  int sio_read(int, uint8_t* buf, int len) override {
    const int n = waiting < len ? waiting : len;
    std::memcpy(buf, data_, static_cast<size_t>(n));
    return n;
  }
  int sio_waitInput(int, int64_t) override { return waiting > 0 ? 1 : 0; }  // the port object only reads
  int sio_write(int, const uint8_t*, int len) override { return len; }
  int sio_SetWriteTimeouts(int, int) override { return 0; }
  int sio_GetWriteTimeouts(int, int* t) override {
    if (t) *t = 100;
    return 0;
  }

 private:
  uint8_t data_[1024] = {};
};

class StepTicks final : public platform::TickSource {
 public:
  uint32_t t = 0;
  uint32_t now() override { return t; }
};

// Fires its tick on demand.
class HandTimer final : public platform::WindowTimer {
 public:
  bool enabled() const override { return on_; }
  void setEnabled(bool on) override { on_ = on; }
  int interval() const override { return ms_; }
  void setInterval(int ms) override { ms_ = ms; }
  void fire() { emit tick(); }

 private:
  bool on_ = false;
  int ms_ = 0;
};

struct PollRig {
  SteadyLayer layer;
  StepTicks ticks;
  HandTimer timer;
  cComm comm{layer, ticks};
  int onComm = 0;
  PollRig() {
    comm.InitObject(&timer);
    QObject::connect(&comm, &cComm::OnComm, [this] { ++onComm; });
    comm.OpenComm(1, 9600, 0, 0);
  }
  void tick() {
    ticks.t += 50;
    timer.fire();
  }
};

void reportNews(benchmark::State& state, uint64_t news, uint64_t ticks, cComm& comm) {
  // The counter must see an allocation that is known to happen.
  const uint64_t before = g_news.load(std::memory_order_relaxed);
  benchmark::DoNotOptimize(comm.GetData());
  if (g_news.load(std::memory_order_relaxed) == before) state.SkipWithError("operator new is not counted");
  state.counters["news"] = static_cast<double>(news);
  state.counters["news_per_tick"] = ticks ? static_cast<double>(news) / static_cast<double>(ticks) : 0.0;
  if (news != 0) state.SkipWithError("the poll allocated");
}

void BM_PollTick_NothingWaiting(benchmark::State& state) {
  PollRig rig;
  uint64_t news = 0, ticks = 0;
  for (auto _ : state) {
    const uint64_t before = g_news.load(std::memory_order_relaxed);
    rig.tick();
    news += g_news.load(std::memory_order_relaxed) - before;
    ++ticks;
  }
  if (rig.comm.DataLen() != 0) state.SkipWithError("read bytes that were not there");
  reportNews(state, news, ticks, rig.comm);
}
BENCHMARK(BM_PollTick_NothingWaiting);

void BM_PollTick_1024Waiting(benchmark::State& state) {
  PollRig rig;
  rig.layer.waiting = 1024;
  uint64_t news = 0, ticks = 0;
  for (auto _ : state) {
    if (rig.comm.DataLen() + 1024 > cComm::kRecvBufferSize) {
      state.PauseTiming();  // GetData allocates its result by design
      benchmark::DoNotOptimize(rig.comm.GetData());
      state.ResumeTiming();
    }
    const int lenBefore = rig.comm.DataLen();
    const uint64_t before = g_news.load(std::memory_order_relaxed);
    rig.tick();
    news += g_news.load(std::memory_order_relaxed) - before;
    ++ticks;
    if (rig.comm.DataLen() != lenBefore + 1024) {
      state.SkipWithError("a tick did not take 1024 bytes");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(ticks) * 1024);
  reportNews(state, news, ticks, rig.comm);
}
BENCHMARK(BM_PollTick_1024Waiting);

// One whole burst: a tick that reads 8 bytes, two quiet ones and the one that
// raises OnComm (with a listener attached).
void BM_PollBurst_8BytesToOnComm(benchmark::State& state) {
  PollRig rig;
  uint64_t news = 0, ticks = 0;
  for (auto _ : state) {
    if (rig.comm.DataLen() + 8 > cComm::kRecvBufferSize) {
      state.PauseTiming();
      benchmark::DoNotOptimize(rig.comm.GetData());
      state.ResumeTiming();
    }
    const uint64_t before = g_news.load(std::memory_order_relaxed);
    rig.layer.waiting = 8;
    rig.tick();
    rig.layer.waiting = 0;
    rig.tick();
    rig.tick();
    rig.tick();
    news += g_news.load(std::memory_order_relaxed) - before;
    ticks += 4;
  }
  if (static_cast<uint64_t>(rig.onComm) != ticks / 4) state.SkipWithError("not one OnComm per burst");
  reportNews(state, news, ticks, rig.comm);
}
BENCHMARK(BM_PollBurst_8BytesToOnComm);

// GetComPortList on the POSIX backend: 100 opens, each resolving its number
// against the settings file and a device folder laid out like a PC's (32
// ttyS nodes, one USB and one ACM adapter), none of them a terminal here.
// Arg: 1 with a [Ports] entry, 0 without.
void BM_GetComPortList_Posix(benchmark::State& state) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  const std::string dev = home.path().toStdString();
  for (int i = 0; i < 32; ++i) std::ofstream(dev + "/ttyS" + std::to_string(i)) << "x";
  for (const char* n : {"ttyUSB0", "ttyACM0"}) std::ofstream(dev + "/" + n) << "x";
  platform::QtSettingsStore settings;
  const QString app = QString("qv64k-bench%1").arg(state.range(0));
  if (state.range(0)) settings.save(app, "Ports", "COM50", QString::fromStdString(dev + "/missing"));
  platform::StoredSerialLayer layer(settings, app, dev);
  StepTicks ticks;
  cComm comm(layer, ticks);
  std::vector<int32_t> list;
  for (auto _ : state) {
    benchmark::DoNotOptimize(comm.GetComPortList(list));
  }
  if (list.size() != 100 || list[0] != 0) state.SkipWithError("found a port where none is");
}
BENCHMARK(BM_GetComPortList_Posix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
