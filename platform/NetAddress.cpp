/*
 * Turns a typed network port into transport, host and TCP port, and back into text. Parsing strips
 * the scheme, splits host from port, then checks each; the first failure fills `error` and returns
 * nullopt.
 */
#include "platform/NetAddress.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Scheme {
  const char* prefix;
  Transport transport;
};
// Prefixes must be lower case, since both functions compare them with lowered input.
constexpr Scheme kSchemes[] = {{"tcp://", Transport::RtuOverTcp}, {"mbtcp://", Transport::ModbusTcp}};

}  // namespace

std::string NetAddress::text() const {
  // A host with a colon gets its brackets back, so the result parses again: "::1" and 502 give
  // "[::1]:502".
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(transport == Transport::ModbusTcp ? "mbtcp://" : "tcp://") + h + ":" + std::to_string(port);
}

bool looksLikeNetAddress(const std::string& text) {
  const std::string l = lower(text);
  return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](const Scheme& s) { return l.rfind(s.prefix, 0) == 0; });
}

std::optional<NetAddress> parseNetAddress(const std::string& text, std::string& error) {
  const std::string l = lower(text);
  NetAddress a;
  std::string rest;
  for (const Scheme& s : kSchemes) {
    const std::string prefix = s.prefix;
    if (l.rfind(prefix, 0) == 0) {
      a.transport = s.transport;
      // Lowering keeps the length, so the prefix size also fits the original text, and the host
      // keeps its case.
      rest = text.substr(prefix.size());
      break;
    }
  }
  if (rest.empty()) {
    error = text + ": tcp://HOST:PORT or mbtcp://HOST:PORT";
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string portText;
  if (rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      error = text + ": an IPv6 address is written [ADDRESS]:PORT";
      return std::nullopt;
    }
    a.host = rest.substr(1, close - 1);
    portText = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
      error = text + ": the TCP port is missing (HOST:PORT)";
      return std::nullopt;
    }
    a.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
    // "::1:502" would split into "::1" and 502, but the last group could as well belong to the
    // address, so brackets are required.
    if (a.host.find(':') != std::string::npos) {
      error = text + ": an IPv6 address is written [ADDRESS]:PORT";
      return std::nullopt;
    }
  }
  // ':' gets this far only from the bracketed form; '%' allows a zone, as in fe80::1%eth0.
  const bool hostOk = !a.host.empty() && std::all_of(a.host.begin(), a.host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
  });
  if (!hostOk) {
    error = text + ": no host name";
    return std::nullopt;
  }
  // Five digits at most keep stoi within int (99999 at worst). Anything else becomes port 0, which
  // the range check below refuses.
  const bool digits = !portText.empty() && portText.size() <= 5 &&
                      std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); });
  const int port = digits ? std::stoi(portText) : 0;
  if (port < 1 || port > 65535) {
    error = text + ": TCP port " + portText + " is not 1..65535";
    return std::nullopt;
  }
  a.port = port;
  return a;
}

}  // namespace platform
