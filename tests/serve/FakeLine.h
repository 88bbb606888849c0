#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "serve/LineAccess.h"

namespace servetest {

// A line as the server sees it, answering on a thread of its own as a line
// does: a register store per station (a register holds its address until
// written), stations scripted to fail, a cache set by the test, and a hold
// that keeps requests waiting.
class FakeLine final : public serve::LineAccess {
 public:
  explicit FakeLine(std::vector<int> stations) : stations_(std::move(stations)) {
    worker_ = std::thread([this] { run(); });
  }
  ~FakeLine() override {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  std::vector<int> stations() const override { return stations_; }
  std::optional<std::array<uint16_t, 16>> freshTemperatures(int station) const override {
    std::lock_guard lock(m_);
    auto it = fresh_.find(station);
    if (it == fresh_.end()) return std::nullopt;
    return it->second;
  }
  bool lineDown() const override {
    std::lock_guard lock(m_);
    return down_;
  }
  void submit(serve::LineRequest r, std::function<void(serve::LineAnswer)> done) override {
    {
      std::lock_guard lock(m_);
      seen_.push_back(r);
      queue_.push_back({std::move(r), std::move(done)});
    }
    cv_.notify_all();
  }
  // Until `n` requests wait (the line held), at most `limit`.
  bool waitForWaiting(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return queue_.size() >= n; });
  }

  // Answers handed to the server's callbacks so far, and a wait for them.
  size_t answered() const {
    std::lock_guard lock(m_);
    return answered_;
  }
  bool waitForAnswered(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return answered_ >= n; });
  }
  void setFresh(int station, std::array<uint16_t, 16> t) {
    std::lock_guard lock(m_);
    fresh_[station] = t;
  }
  void setDown(bool d) {
    std::lock_guard lock(m_);
    down_ = d;
  }
  // The answer a station gives instead of its registers.
  void fail(int station, modbus::Status s, int exceptionCode = 0) {
    std::lock_guard lock(m_);
    failures_[station] = modbus::makeError(s, "scripted", exceptionCode);
  }
  void hold(bool h) {
    {
      std::lock_guard lock(m_);
      held_ = h;
    }
    cv_.notify_all();
  }
  uint16_t reg(int station, uint16_t address) const {
    std::lock_guard lock(m_);
    auto it = regs_.find({station, address});
    return it == regs_.end() ? address : it->second;
  }
  std::vector<serve::LineRequest> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }
  size_t waiting() const {
    std::lock_guard lock(m_);
    return queue_.size();
  }

 private:
  struct Job {
    serve::LineRequest request;
    std::function<void(serve::LineAnswer)> done;
  };
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || (!held_ && !queue_.empty()); });
      if (quit_) return;
      Job j = std::move(queue_.front());
      queue_.pop_front();
      serve::LineAnswer a = answer(j.request);
      lock.unlock();
      j.done(std::move(a));
      lock.lock();
      ++answered_;
      cv_.notify_all();
    }
  }
  serve::LineAnswer answer(const serve::LineRequest& r) {
    serve::LineAnswer a;
    if (auto f = failures_.find(r.station); f != failures_.end()) {
      a.error = f->second;
      return a;
    }
    if (r.function == 0x03) {
      for (uint16_t i = 0; i < r.count; ++i) {
        auto it = regs_.find({r.station, uint16_t(r.start + i)});
        a.registers.push_back(it == regs_.end() ? uint16_t(r.start + i) : it->second);
      }
    } else {
      for (size_t i = 0; i < r.values.size(); ++i) regs_[{r.station, uint16_t(r.start + i)}] = r.values[i];
    }
    return a;
  }

  std::vector<int> stations_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::deque<Job> queue_;
  std::vector<serve::LineRequest> seen_;
  std::map<int, std::array<uint16_t, 16>> fresh_;
  std::map<int, modbus::Error> failures_;
  std::map<std::pair<int, uint16_t>, uint16_t> regs_;
  size_t answered_ = 0;
  bool down_ = false;
  bool held_ = false;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace servetest
