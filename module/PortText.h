#pragma once
#include <optional>
#include <string>

#include "platform/PortResolver.h"
#include "platform/PortSettings.h"

// A port as a user types it: COMn, a device path, tcp://HOST:PORT or
// mbtcp://HOST:PORT. One reading of that text for every program that takes
// a port (qv64k-cli's --port, the service's lines).
namespace module {

// The number a device path or network address is opened under: the last,
// so the path has it alone.
inline constexpr int kPathPort = platform::PortResolver::kLastPort;

struct PortText {
  std::string text;  // as typed
  int number = 0;    // 1..100
  bool isPath = false;  // a device path or network address, under kPathPort
  bool operator==(const PortText&) const = default;
};

// nullopt with `error` when `text` is none of them; `label` leads the
// message ("--port", "lines.2.port").
std::optional<PortText> parsePortText(const std::string& text, const std::string& label, std::string& error);

// The [Ports] of a port given as a path: kPathPort is that path, nothing else.
class PathPortSettings final : public platform::PortSettings {
 public:
  explicit PathPortSettings(std::string path) : path_(std::move(path)) {}
  std::string entry(int port) override { return port == kPathPort ? path_ : std::string(); }

 private:
  std::string path_;
};

}  // namespace module
