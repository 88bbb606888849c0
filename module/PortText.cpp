/*
 * Reads a typed port by trying a fixed order of cases: a COM number, a network address, bare
 * digits, an empty text and, failing those, a device path.
 */
#include "module/PortText.h"

#include <algorithm>
#include <cctype>

#include "codec/TextNumbers.h"
#include "platform/NetAddress.h"

namespace module {

namespace {

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<PortText> parsePortText(const std::string& p, const std::string& label, std::string& error) {
  std::string l = p;
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  PortText out;
  out.text = p;
  // The lower-case copy serves only this case, so "CoM7" gives 7; "com" alone or "com7x" fails the
  // test and goes on to the later ones.
  if (l.size() > 3 && l.rfind("com", 0) == 0 && allDigits(l.substr(3))) {
    const auto n = TextNumbers::parseInteger(l.substr(3), platform::PortResolver::kFirstPort,
                                             platform::PortResolver::kLastPort);
    if (!n) {
      error = label + " " + p + ": COM1..COM100, a device path, tcp://HOST:PORT or mbtcp://HOST:PORT";
      return std::nullopt;
    }
    out.number = static_cast<int>(*n);
  } else if (platform::looksLikeNetAddress(p)) {
    std::string why;
    if (!platform::parseNetAddress(p, why)) {
      error = label + " " + why;
      return std::nullopt;
    }
    out.number = kPathPort;
    // COM100 has the same number, so isPath is what tells the two apart.
    out.isPath = true;
  } else if (allDigits(p)) {
    // Refused ahead of the path case, which would otherwise take "7" as a device.
    error = label + " " + p + ": write COM" + p + " for a port number, or a device path";
    return std::nullopt;
  } else if (p.empty()) {
    error = label + ": empty";
    return std::nullopt;
  } else {
    out.number = kPathPort;
    out.isPath = true;
  }
  return out;
}

}  // namespace module
