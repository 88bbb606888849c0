#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "history/HistoryStore.h"
#include "modbus/LineClock.h"

// The history store on a thread of its own: the lines hand readings over
// without waiting for the disk; the batch is committed at least every second.
namespace serve {

class HistoryWriter {
 public:
  // Past this many waiting readings the oldest go (counted): a disk that
  // stalls must not take the memory.
  static constexpr size_t kMaxWaiting = 200'000;

  // FileError naming the path when the store cannot be opened.
  static modbus::Result<std::unique_ptr<HistoryWriter>> open(const std::string& path, int keepDays,
                                                             modbus::LineClock& clock);
  ~HistoryWriter();  // stop()

  void add(std::string line, const module::StationReading& reading, int64_t utcMs);
  // Writes what waits, commits and closes the file. Safe to call twice.
  void stop();

  uint64_t dropped() const { return dropped_; }
  uint64_t failed() const { return failed_; }

 private:
  struct Item {
    std::string line;
    module::StationReading reading;
    int64_t utcMs = 0;
  };
  explicit HistoryWriter(std::unique_ptr<history::HistoryStore> store) : store_(std::move(store)) {}
  void run();

  std::unique_ptr<history::HistoryStore> store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> waiting_;
  bool stop_ = false;
  std::atomic<uint64_t> dropped_{0}, failed_{0};
  std::thread thread_;
};

}  // namespace serve
