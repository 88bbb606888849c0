// The line's worker thread: closing and "断开" during a long batch of
// writes return within one transaction, not after the batch. Real time (the
// worker runs on its own thread), every wait bounded far above its need.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "modbus/LineClock.h"
#include "monitor/PollWorker.h"
#include "platform/TickSource.h"
#include "tests/module/FakeModule.h"
#include "tests/support/FakeSerialLayer.h"

namespace {

using namespace std::chrono_literals;
using monitor::Cell;
using monitor::Field;

// What the worker reports; only the first cycle and the link state matter.
struct Listener final : monitor::WorkerListener {
  std::mutex m;
  std::condition_variable cv;
  bool polled = false, closed = false, written = false, lost = false;
  std::vector<std::string> told;  // "figures N" (disconnects) and "port lost", in order
  void linkState(monitor::LinkState s, const std::optional<modbus::Error>&) override {
    std::lock_guard l(m);
    if (s == monitor::LinkState::Closed) closed = true;
    if (s == monitor::LinkState::PortLost) {
      lost = true;
      told.push_back("port lost");
    }
    cv.notify_all();
  }
  void linkFigures(const monitor::LinkFigures& f, uint32_t) override {
    std::lock_guard l(m);
    told.push_back("figures " + std::to_string(f.disconnects));
  }
  void cycle(const monitor::CycleReport&) override {
    std::lock_guard l(m);
    polled = true;
    cv.notify_all();
  }
  void identity(const module::Identity&) override {}
  void moduleTemperature(std::optional<module::Temperature>) override {}
  void channelSetup(const std::array<uint16_t, module::kChannels>&, const std::array<bool, module::kChannels>&) override {}
  void configRead(const modbus::Result<module::ModuleConfig>&) override {}
  void configWritten(const monitor::CellWriteOutcome&) override {
    std::lock_guard l(m);
    written = true;
    cv.notify_all();
  }
  void lineFollowed(const modbus::LineSettings&, uint8_t) override {}
  void scanProgress(int, int, const monitor::ScanSpot&) override {}
  void scanDone(const monitor::ScanResult&) override {}
  void logState(bool, const std::string&, const std::optional<modbus::Error>&) override {}
  template <class Pred>
  bool waitFor(Pred p) {
    std::unique_lock l(m);
    return cv.wait_for(l, 10s, p);
  }
};

// A module that takes 200 ms for each write: a batch of 80 would take 16 s.
class SlowModule : public ::testing::Test {
 protected:
  void SetUp() override {
    layer.usable = {1};
    const uint16_t identity[] = {0x5156, 0x3634, 'K' << 8, 0x0100, 16};
    for (uint16_t i = 0; i < 5; ++i) mod.regs[i] = identity[i];
    for (uint16_t a : {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23}) mod.regs[a] = a == 0x1E ? 1 : 5;
    for (uint16_t ch = 0; ch < 16; ++ch)
      for (uint16_t base : {0x28, 0xDC, 0x1F4, 0x258, 0x5F0, 0x604}) mod.regs[static_cast<uint16_t>(base + ch)] = 0;
    layer.onWrite = [this](int, const std::vector<uint8_t>& q) {
      if (q[1] == 0x06) {
        std::unique_lock l(m);
        ++writes;
        cv.notify_all();
        cv.wait_for(l, 200ms, [] { return false; });  // the module's own pace
      }
      mod.answerFor(q);
    };
  }
  // Connected, polled once, then a batch of 80 cells under way.
  void startBatch(monitor::PollWorker& w) {
    w.connectTo({.port = 1, .line = {.baud = 9600}, .station = 1, .periodMs = 100000, .stations = {}});
    ASSERT_TRUE(listener.waitFor([&] { return listener.polled; }));
    module::ModuleConfig want;
    std::vector<Cell> cells;
    for (int ch = 0; ch < 16; ++ch)
      for (Field f : monitor::kChannelFields) {
        cells.push_back({ch, f});
        auto& c = want.channels[static_cast<size_t>(ch)];
        c.k = c.b = 7, c.offsetTenths = 1, c.typeCode = 0x10, c.enabled = false;
      }
    w.writeCells(want, cells);
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return writes >= 2; }));
  }
  int writesSoFar() {
    std::lock_guard l(m);
    return writes;
  }

  testsupport::FakeSerialLayer layer;
  moduletest::FakeModule mod{layer};
  modbus::SteadyLineClock clock;
  platform::SteadyTickSource ticks;
  Listener listener;
  std::mutex m;
  std::condition_variable cv;
  int writes = 0;
};

TEST_F(SlowModule, ClosingDuringABatchReturnsWithinATransaction) {
  auto worker = std::make_unique<monitor::PollWorker>(layer, clock, ticks, listener);
  startBatch(*worker);
  const auto t0 = std::chrono::steady_clock::now();
  worker.reset();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 5s);  // one write is 0.2 s; the batch would be 16 s
  EXPECT_LT(writesSoFar(), 10);
}

TEST_F(SlowModule, DisconnectDuringABatchStopsIt) {
  monitor::PollWorker worker(layer, clock, ticks, listener);
  startBatch(worker);
  worker.disconnect();
  ASSERT_TRUE(listener.waitFor([&] { return listener.closed && listener.written; }));
  EXPECT_LT(writesSoFar(), 10);
}

// The window shows the figures it was last told beside the state: a lost
// port must be counted in them before the state says it is lost.
TEST_F(SlowModule, ALostPortIsCountedBeforeItsStateIsTold) {
  std::atomic<bool> pull{false};
  layer.onWrite = [&](int, const std::vector<uint8_t>& q) {
    if (pull) {  // the adapter is pulled: this write fails, and so does every reopen
      layer.results["sio_write"] = -1;
      layer.usable.clear();
      return;
    }
    mod.answerFor(q);
  };
  monitor::PollWorker worker(layer, clock, ticks, listener);
  worker.connectTo({.port = 1, .line = {.baud = 9600}, .station = 1, .periodMs = 50, .stations = {}});
  ASSERT_TRUE(listener.waitFor([&] { return listener.polled; }));
  pull = true;
  ASSERT_TRUE(listener.waitFor([&] { return listener.lost; }));
  std::lock_guard l(listener.m);
  const std::vector<std::string> want = {"figures 1", "port lost"};
  EXPECT_EQ(listener.told, want);
}

}  // namespace
