/*
 * Runs simulated modules behind one pty or TCP listener, on a thread inside the calling process.
 * start() opens the endpoint, builds a module for each station and gives both to a loop, which the
 * new thread runs until the destructor asks it to stop. Log lines pass from that thread to callers
 * under mutex_.
 */
#include "sim/BackgroundModule.h"

#include <algorithm>
#include <cstdio>

namespace sim {

std::vector<ModuleSettings> BackgroundModule::stations(std::initializer_list<uint16_t> list,
                                                       const ModuleSettings& base) {
  std::vector<ModuleSettings> bus;
  for (uint16_t s : list) {
    bus.push_back(base);
    bus.back().comm.station = s;
  }
  return bus;
}

std::unique_ptr<BackgroundModule> BackgroundModule::start(Config config, std::string& error) {
  if (config.bus.empty()) config.bus.push_back(config.settings);
  // Puts equal stations side by side for the check below, and ties seeds to station order:
  // stations 3, 1 give station 1 index 0.
  std::sort(config.bus.begin(), config.bus.end(),
            [](const ModuleSettings& a, const ModuleSettings& b) { return a.comm.station < b.comm.station; });
  for (size_t i = 1; i < config.bus.size(); ++i)
    if (config.bus[i].comm.station == config.bus[i - 1].comm.station) {
      error = "two modules at station " + std::to_string(config.bus[i].comm.station);
      return nullptr;
    }
  std::unique_ptr<BackgroundModule> b(new BackgroundModule);
  if (config.tcp) {
    auto tcp = TcpEndpoint::listen(*config.tcp, error);
    if (!tcp) return nullptr;
    b->tcp_ = tcp.get();
    b->path_ = (config.tcp->mode == TcpEndpoint::Mode::Raw ? "tcp://" : "mbtcp://") + config.tcp->host + ":" +
               std::to_string(tcp->port());
    b->endpoint_ = std::move(tcp);
  } else {
    auto pty = PtyEndpoint::create(config.linkPath, error);
    if (!pty) return nullptr;
    b->path_ = pty->slavePath();
    b->endpoint_ = std::move(pty);
  }
  std::vector<BusMember> members;
  for (size_t i = 0; i < config.bus.size(); ++i) {
    const auto own = config.perStation.find(config.bus[i].comm.station);
    VirtualModule::Options o = own != config.perStation.end() ? own->second : config.module;
    // Replaces the seed of a perStation entry too; the base is config.module's.
    o.seed = memberSeed(config.module.seed, i);
    b->modules_.push_back(std::make_unique<VirtualModule>(config.bus[i], o, SlaveLoop::nowUs() / 1000));
    members.push_back({config.bus[i].comm.station, b->modules_.back().get()});
  }
  // The thread and the log callback keep this raw pointer; it stays valid when the unique_ptr
  // moves to the caller.
  BackgroundModule* self = b.get();
  const bool echo = config.echoLog;
  if (!config.collectLog) config.loop.log = nullptr;
  else config.loop.log = [self, echo](const std::string& line) {
    if (echo) std::fprintf(stderr, "sim: %s\n", line.c_str());
    std::lock_guard lock(self->mutex_);
    self->log_.push_back(line);
  };
  b->loop_ = std::make_unique<SlaveLoop>(*b->endpoint_, std::move(members), std::move(config.loop));
  b->thread_ = std::thread([self] { self->loop_->run(); });
  return b;
}

BackgroundModule::~BackgroundModule() {
  // loop_ is null when start() gave up on the endpoint. The request must precede the join, which
  // waits for run() to return.
  if (loop_) loop_->requestStop();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> BackgroundModule::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool BackgroundModule::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& l : log_)
        if (l.find(text) != std::string::npos) return true;
    }
    // Checked after the search, so a zero limit still looks once. With collectLog false the log
    // stays empty and the whole limit passes.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace sim
