#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/Endpoint.h"
#include "sim/SlaveLoop.h"
#include "sim/VirtualModule.h"

namespace sim {

// The virtual module on a pty, run on its own thread: for tests and
// benchmarks that want the module inside their process.
class BackgroundModule {
 public:
  struct Config {
    ModuleSettings settings;
    VirtualModule::Options module;
    LoopOptions loop;  // its log is replaced by the collector below
    std::string linkPath;
    bool echoLog = false;     // also print each line to stderr
    bool collectLog = true;   // false: no log at all (benchmarks)
  };
  // nullptr with `error` when the pty cannot be made.
  static std::unique_ptr<BackgroundModule> start(Config config, std::string& error);
  ~BackgroundModule();  // stops the loop and joins the thread

  const std::string& path() const { return pty_->slavePath(); }
  std::vector<std::string> log() const;
  // True once a log line contains `text` (checked every few ms, bounded).
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit) const;
  uint64_t requests() const { return loop_->requests(); }
  uint64_t replies() const { return loop_->replies(); }

 private:
  BackgroundModule() = default;
  std::unique_ptr<PtyEndpoint> pty_;
  std::unique_ptr<VirtualModule> module_;
  std::unique_ptr<SlaveLoop> loop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace sim
