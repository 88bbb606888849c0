#include "serve/HistoryWriter.h"

#include <chrono>
#include <iostream>

namespace serve {

modbus::Result<std::unique_ptr<HistoryWriter>> HistoryWriter::open(const std::string& path, int keepDays,
                                                                   modbus::LineClock& clock) {
  auto store = history::HistoryStore::open(path, keepDays, clock);
  if (!store) return store.error();
  std::unique_ptr<HistoryWriter> w(new HistoryWriter(std::move(*store)));
  w->thread_ = std::thread([p = w.get()] { p->run(); });
  return w;
}

HistoryWriter::~HistoryWriter() { stop(); }

void HistoryWriter::add(std::string line, const module::StationReading& reading, int64_t utcMs) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    if (waiting_.size() >= kMaxWaiting) {
      waiting_.pop_front();
      ++dropped_;
    }
    waiting_.push_back(Item{std::move(line), reading, utcMs});
  }
  // No wake-up per reading: the thread takes the whole second's batch at once.
}

void HistoryWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void HistoryWriter::run() {
  using clock = std::chrono::steady_clock;
  bool said = false;
  auto due = clock::now() + std::chrono::seconds(1);
  for (;;) {
    std::deque<Item> items;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      // Once a second, or at a stop: what came meanwhile is written and
      // committed together, so a kill loses at most the last second.
      wake_.wait_until(lock, due, [this] { return stop_; });
      items.swap(waiting_);
      stopping = stop_;
    }
    due += std::chrono::seconds(1);
    if (due < clock::now()) due = clock::now() + std::chrono::seconds(1);
    for (const Item& i : items) {
      auto r = store_->append(i.line, i.reading, i.utcMs);
      if (!r) {
        ++failed_;
        // Said once per run of failures, not for every reading.
        if (!said) std::cerr << "qv64k-serve: history: " << modbus::describe(r.error()) << '\n' << std::flush;
        said = true;
      } else {
        said = false;
      }
    }
    if (auto c = store_->flush(); !c && !said) {
      std::cerr << "qv64k-serve: history: " << modbus::describe(c.error()) << '\n' << std::flush;
      said = true;
    }
    if (stopping) break;
  }
  if (auto c = store_->close(); !c) std::cerr << "qv64k-serve: history: " << modbus::describe(c.error()) << '\n' << std::flush;
}

}  // namespace serve
