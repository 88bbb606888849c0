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
  wake_.notify_one();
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
  bool said = false;
  for (;;) {
    std::deque<Item> items;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      // Woken by readings; at least every 200 ms, so a batch is committed
      // within a second even when readings stop.
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_ || !waiting_.empty(); });
      items.swap(waiting_);
      stopping = stop_;
    }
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
    if (auto c = store_->commitIfDue(); !c && !said) {
      std::cerr << "qv64k-serve: history: " << modbus::describe(c.error()) << '\n' << std::flush;
      said = true;
    }
    if (stopping) break;
  }
  if (auto c = store_->close(); !c) std::cerr << "qv64k-serve: history: " << modbus::describe(c.error()) << '\n' << std::flush;
}

}  // namespace serve
