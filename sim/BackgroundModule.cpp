#include "sim/BackgroundModule.h"

#include <cstdio>

namespace sim {

std::unique_ptr<BackgroundModule> BackgroundModule::start(Config config, std::string& error) {
  std::unique_ptr<BackgroundModule> b(new BackgroundModule);
  b->pty_ = PtyEndpoint::create(config.linkPath, error);
  if (!b->pty_) return nullptr;
  b->module_ = std::make_unique<VirtualModule>(config.settings, config.module, SlaveLoop::nowUs() / 1000);
  BackgroundModule* self = b.get();
  const bool echo = config.echoLog;
  if (!config.collectLog) config.loop.log = nullptr;
  else config.loop.log = [self, echo](const std::string& line) {
    if (echo) std::fprintf(stderr, "sim: %s\n", line.c_str());
    std::lock_guard lock(self->mutex_);
    self->log_.push_back(line);
  };
  b->loop_ = std::make_unique<SlaveLoop>(*b->pty_, *b->module_, std::move(config.loop));
  b->thread_ = std::thread([self] { self->loop_->run(); });
  return b;
}

BackgroundModule::~BackgroundModule() {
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
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace sim
