#pragma once
#include <string>

namespace platform {

// The [Ports] section of the settings file: entry(3) is the text of "COM3=...",
// empty when there is none. Kept free of Qt so command-line programs can number
// ports exactly as the window does.
class PortSettings {
 public:
  virtual ~PortSettings() = default;
  virtual std::string entry(int port) = 0;
};

// No [Ports] at all: every number comes from the device folder.
class NoPortSettings final : public PortSettings {
 public:
  std::string entry(int) override { return {}; }
};

}  // namespace platform
