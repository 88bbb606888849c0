#pragma once
#include <optional>
#include <string>

#include "platform/SerialLayer.h"

namespace platform {

// A port given as "tcp://HOST:PORT" (RTU frames over TCP, as a serial device
// server passes them) or "mbtcp://HOST:PORT" (a Modbus TCP gateway). HOST is a
// name, an IPv4 address or an IPv6 address in brackets.
struct NetAddress {
  Transport transport = Transport::RtuOverTcp;
  std::string host;
  int port = 0;
  std::string text() const;  // as it is written
};

// Whether `text` is meant as a network address at all (it starts with one of
// the schemes, any case).
bool looksLikeNetAddress(const std::string& text);
// The address, or nullopt with `error` saying what is wrong.
std::optional<NetAddress> parseNetAddress(const std::string& text, std::string& error);

}  // namespace platform
