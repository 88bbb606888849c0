#pragma once
#include <map>
#include <mutex>
#include <string>

#include "platform/PortSettings.h"

namespace monitor {

// A copy of [Ports] that the line's thread may read while the window's
// thread refreshes it from the settings store (which is not shared across
// threads).
class PortTable final : public platform::PortSettings {
 public:
  std::string entry(int port) override {
    std::lock_guard lock(m_);
    auto it = entries_.find(port);
    return it == entries_.end() ? std::string() : it->second;
  }
  void replace(std::map<int, std::string> entries) {
    std::lock_guard lock(m_);
    entries_ = std::move(entries);
  }

 private:
  std::mutex m_;
  std::map<int, std::string> entries_;
};

}  // namespace monitor
