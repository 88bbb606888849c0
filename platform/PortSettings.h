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

// entry(port) without the blanks (space, tab, CR, LF) a hand-edited file may
// have around the path.
inline std::string trimmedEntry(PortSettings& settings, int port) {
  const std::string s = settings.entry(port);
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// No [Ports] at all: every number comes from the device folder.
class NoPortSettings final : public PortSettings {
 public:
  std::string entry(int) override { return {}; }
};

}  // namespace platform
