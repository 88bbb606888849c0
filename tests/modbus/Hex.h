#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace modbustest {

// "01 03 00 28" to bytes.
inline std::vector<uint8_t> bytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
  return out;
}

// Bytes the fake line delivers, `atUs` after the request was written.
struct Chunk {
  int64_t atUs;
  const char* hex;
};

}  // namespace modbustest
