#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "modbus/RtuMaster.h"
#include "module/BusPoller.h"
#include "platform/PosixSerialLayer.h"
#include "serve/LineAccess.h"
#include "tests/support/TempDir.h"

namespace servetest {

// A real line for the server: module/BusPoller over the master on a serial
// device (the virtual module's pty), on a thread of its own. Requests run
// between two stations' polls, in arrival order; the last good block of each
// station is kept with the time it came.
class PolledLine final : public serve::LineAccess {
 public:
  struct Options {
    std::string device;
    modbus::LineSettings line;
    std::vector<int> stations;
    int64_t periodUs = 0;      // 0: the next cycle at once (the line's limit)
    int64_t freshUs = 0;       // a block older than this is not served
    int timeoutMs = 0;         // the master's first-byte time-out; 0 its default
  };

  explicit PolledLine(Options o) : options_(std::move(o)), ports_(options_.device), layer_(ports_, devDir_.path()) {}
  ~PolledLine() override {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Opens the port and starts polling; the open's error otherwise.
  modbus::Result<void> start() {
    master_ = std::make_unique<modbus::RtuMaster>(layer_, clock_, 1);
    master_->setOptions({.timeoutMs = options_.timeoutMs, .retries = 0});
    if (auto r = master_->open(options_.line); !r) return r;
    poller_ = std::make_unique<module::BusPoller>(*master_, clock_, options_.stations, module::Backoff{},
                                                  module::LineRecovery{.reopen = true});
    thread_ = std::thread([this] { run(); });
    return modbus::success();
  }

  std::vector<int> stations() const override { return options_.stations; }
  std::optional<std::array<uint16_t, 16>> freshTemperatures(int station) const override {
    std::lock_guard lock(m_);
    auto it = cache_.find(station);
    if (it == cache_.end() || clock_.nowUs() - it->second.atUs > options_.freshUs) return std::nullopt;
    return it->second.regs;
  }
  bool lineDown() const override {
    std::lock_guard lock(m_);
    return down_;
  }
  void submit(serve::LineRequest r, std::function<void(serve::LineAnswer)> done) override {
    {
      std::lock_guard lock(m_);
      queue_.push_back({std::move(r), std::move(done)});
    }
    cv_.notify_all();
  }

  // Until `n` more cycles are over (at most `limit`).
  bool waitForCycles(uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    const uint64_t until = cycles_ + n;
    return cv_.wait_for(lock, limit, [&] { return cycles_ >= until; });
  }
  uint64_t requestsRun() const {
    std::lock_guard lock(m_);
    return requestsRun_;
  }

 private:
  struct OnePort final : platform::PortSettings {
    explicit OnePort(std::string p) : path(std::move(p)) {}
    std::string path;
    std::string entry(int port) override { return port == 1 ? path : std::string(); }
  };
  struct Job {
    serve::LineRequest request;
    std::function<void(serve::LineAnswer)> done;
  };
  struct Block {
    std::array<uint16_t, 16> regs{};
    int64_t atUs = 0;
  };

  void run() {
    for (;;) {
      const int64_t cycleStart = clock_.nowUs();
      for (int st : poller_->beginCycle()) {
        if (stopping()) return;
        runQueue();
        const module::StationReading r = poller_->poll(st);
        std::lock_guard lock(m_);
        if (r.ok()) {
          Block& b = cache_[st];
          for (size_t i = 0; i < 16; ++i) b.regs[i] = static_cast<uint16_t>(r.temps[i].tenths);
          b.atUs = r.atUs;
        }
        down_ = poller_->lineDown();
      }
      runQueue();
      {
        std::unique_lock lock(m_);
        ++cycles_;
        cv_.notify_all();
        // Until the next cycle is due; requests that come meanwhile run at once.
        const auto due = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(std::max<int64_t>(0, cycleStart + options_.periodUs - clock_.nowUs()));
        while (!quit_ && cv_.wait_until(lock, due, [&] { return quit_ || !queue_.empty(); })) {
          lock.unlock();
          runQueue();
          lock.lock();
        }
        if (quit_) return;
      }
    }
  }
  bool stopping() const {
    std::lock_guard lock(m_);
    return quit_;
  }
  void runQueue() {
    for (;;) {
      Job j;
      {
        std::lock_guard lock(m_);
        if (queue_.empty()) return;
        j = std::move(queue_.front());
        queue_.pop_front();
      }
      j.done(answer(j.request));
      std::lock_guard lock(m_);
      ++requestsRun_;
    }
  }
  serve::LineAnswer answer(const serve::LineRequest& r) {
    serve::LineAnswer a;
    if (poller_->lineDown()) {
      a.error = poller_->lineError();
      return a;
    }
    const auto station = static_cast<uint8_t>(r.station);
    if (r.function == 0x03) {
      auto got = master_->readRegisters(station, r.start, r.count);
      if (got) a.registers = std::move(*got);
      else a.error = got.error();
    } else if (r.function == 0x06) {
      if (auto w = master_->writeRegister(station, r.start, r.values.at(0)); !w) a.error = w.error();
    } else {
      if (auto w = master_->writeRegisters(station, r.start, r.values); !w) a.error = w.error();
    }
    return a;
  }

  Options options_;
  testsupport::TempDir devDir_;  // an empty device folder: only the one port is numbered
  OnePort ports_;
  platform::PosixSerialLayer layer_;
  mutable modbus::SteadyLineClock clock_;
  std::unique_ptr<modbus::RtuMaster> master_;
  std::unique_ptr<module::BusPoller> poller_;
  std::thread thread_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::map<int, Block> cache_;
  bool down_ = false;
  bool quit_ = false;
  uint64_t cycles_ = 0;
  uint64_t requestsRun_ = 0;
};

}  // namespace servetest
