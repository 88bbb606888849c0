#pragma once
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/Endpoint.h"
#include "sim/SlaveLoop.h"
#include "sim/TcpEndpoint.h"
#include "sim/VirtualModule.h"

namespace sim {

// The virtual module on a pty, run on its own thread: for tests and
// benchmarks that want the module inside their process. Several modules on
// the one pty make a bus (see SlaveLoop).
class BackgroundModule {
 public:
  struct Config {
    ModuleSettings settings;
    // Not empty: these modules on one line instead of `settings`, each at its
    // own station (see stations()); their slots are those stations.
    std::vector<ModuleSettings> bus;
    VirtualModule::Options module;  // for each; seeds told apart by memberSeed()
    // Instead of `module` for the station named (open sensors, outages).
    std::map<uint16_t, VirtualModule::Options> perStation;
    LoopOptions loop;  // its log is replaced by the collector below
    std::string linkPath;
    // Set: listen on TCP (raw RTU or Modbus TCP) instead of a pty.
    std::optional<TcpEndpoint::Options> tcp;
    bool echoLog = false;     // also print each line to stderr
    bool collectLog = true;   // false: no log at all (benchmarks)
  };
  // A bus of `base` at each of `stations`.
  static std::vector<ModuleSettings> stations(std::initializer_list<uint16_t> list, const ModuleSettings& base = {});
  // nullptr with `error` when the pty cannot be made or two modules share a station.
  static std::unique_ptr<BackgroundModule> start(Config config, std::string& error);
  ~BackgroundModule();  // stops the loop and joins the thread

  // The pty's path, or the port text of the TCP endpoint (tcp://127.0.0.1:N).
  const std::string& path() const { return path_; }
  // The TCP endpoint; nullptr on a pty.
  TcpEndpoint* tcp() const { return tcp_; }
  std::vector<std::string> log() const;
  // True once a log line contains `text` (checked every few ms, bounded).
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit) const;
  uint64_t requests() const { return loop_->requests(); }
  uint64_t replies() const { return loop_->replies(); }

 private:
  BackgroundModule() = default;
  std::unique_ptr<Endpoint> endpoint_;
  TcpEndpoint* tcp_ = nullptr;
  std::string path_;
  std::vector<std::unique_ptr<VirtualModule>> modules_;
  std::unique_ptr<SlaveLoop> loop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace sim
