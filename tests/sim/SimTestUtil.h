#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "codec/Module1.h"

namespace simtest {

// "01 03 00 28 00 01" to bytes; the test fails on bad text.
inline std::vector<uint8_t> Hex(std::string_view text) {
  Module1::ByteArray out;
  EXPECT_TRUE(Module1::GetByteArrForHexString(text, " ", out)) << text;
  return out;
}
// The same with the CRC appended.
inline std::vector<uint8_t> Frame(std::string_view text) { return Module1::WithCRC(Hex(text)); }
inline std::string HexOf(const std::vector<uint8_t>& b) { return Module1::GetHEXString(b); }
// Hex text of a frame without its CRC.
inline std::string Body(const std::vector<uint8_t>& b) {
  return b.size() < 2 ? HexOf(b) : Module1::GetHEXString(b.data(), b.size() - 2);
}

}  // namespace simtest
