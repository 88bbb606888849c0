#include "platform/PortResolver.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Families in the order Wine numbers them; a family ends at its first gap.
constexpr const char* kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
// Guard against a pathological tree: no family is counted past this.
constexpr int kMaxPerFamily = 256;

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

// Canonical form for comparing an override (maybe a by-id link) with a node.
std::string canonicalOf(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? fs::path(path).lexically_normal().string() : p.string();
}

}  // namespace

PortResolver::PortResolver(PortSettings& ports, std::string devDir) : ports_(ports), devDir_(std::move(devDir)) {
  while (devDir_.size() > 1 && devDir_.back() == '/') devDir_.pop_back();
}

const std::map<int, std::string>& PortResolver::overrides() const {
  const auto now = std::chrono::steady_clock::now();
  if (!haveCache_ || cacheMs_ <= 0 || now - readAt_ >= std::chrono::milliseconds(cacheMs_) || now < readAt_) {
    cached_ = readOverrides();
    readAt_ = now;
    haveCache_ = true;
  }
  return cached_;
}

std::map<int, std::string> PortResolver::readOverrides() const {
  std::map<int, std::string> out;
  for (int n = kFirstPort; n <= kLastPort; ++n) {
    std::string path = trimmedEntry(ports_, n);
    if (path.empty()) continue;
    // A bare name ("ttyUSB0") is taken as a node of the device folder.
    if (path.find('/') == std::string::npos) path = devDir_ + "/" + path;
    out[n] = path;
  }
  return out;
}

std::vector<std::string> PortResolver::autoDevices(const std::map<int, std::string>& overrides) const {
  std::set<std::string> named;
  for (const auto& [n, path] : overrides) {
    named.insert(path);
    named.insert(canonicalOf(path));
  }
  // Nodes are compared by the canonical folder, not each resolved on its own:
  // that would be a chain of lstat calls per node and per opened number.
  const std::string canonDir = named.empty() ? devDir_ : canonicalOf(devDir_);
  std::vector<std::string> out;
  for (const char* family : kFamilies) {
    for (int i = 0; i < kMaxPerFamily; ++i) {
      const std::string name = family + std::to_string(i);
      const std::string node = devDir_ + "/" + name;
      if (!exists(node)) break;
      if (named.count(node) || named.count(canonDir + "/" + name)) continue;
      out.push_back(node);
    }
  }
  return out;
}

std::vector<PortMapping> PortResolver::mapping() const {
  const std::map<int, std::string>& overrides = this->overrides();
  const std::vector<std::string> devices = autoDevices(overrides);
  std::vector<PortMapping> out;
  size_t next = 0;
  for (int n = kFirstPort; n <= kLastPort; ++n) {
    auto it = overrides.find(n);
    if (it != overrides.end()) {
      out.push_back({n, it->second, true});
    } else if (next < devices.size()) {
      out.push_back({n, devices[next++], false});
    }
  }
  return out;
}

std::string PortResolver::resolve(int port) const {
  if (port < kFirstPort || port > kLastPort) return {};
  // A number named in [Ports] needs no look at the device folder.
  const auto& named = overrides();
  if (auto it = named.find(port); it != named.end()) return it->second;
  for (const PortMapping& m : mapping())
    if (m.port == port) return m.device;
  return {};
}

}  // namespace platform
