// Command text to bytes (GetByteArrForHexString), checked against a plain
// re-implementation of the rules; hex text and the CRC helpers ride along
// on the raw input.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/Module1.h"
#include "fuzz/FuzzCheck.h"

using Module1::ByteArray;

namespace {

std::optional<uint8_t> tokenValue(std::string_view t) {
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
  if (t.size() > 2) return std::nullopt;
  return static_cast<uint8_t>(std::stoul(std::string(t), nullptr, 16));
}

// Blanks only are trimmed; every occurrence of the delimiter splits.
std::optional<ByteArray> reference(std::string_view text, std::string_view delim) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  text = text.substr(b, e - b);
  if (text.empty() || delim.empty()) return std::nullopt;
  ByteArray out;
  size_t start = 0;
  for (size_t i = 0; i + delim.size() <= text.size();) {
    if (text.compare(i, delim.size(), delim) == 0) {
      auto v = tokenValue(text.substr(start, i - start));
      if (!v) return std::nullopt;
      out.push_back(*v);
      i += delim.size();
      start = i;
    } else {
      ++i;
    }
  }
  auto v = tokenValue(text.substr(start));
  if (!v) return std::nullopt;
  out.push_back(*v);
  return out;
}

// The bitwise algorithm the table in the codec stands for.
uint16_t bitwiseCrc(const uint8_t* d, size_t n) {
  uint16_t r = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    r ^= d[i];
    for (int k = 0; k < 8; ++k) r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0xA001) : static_cast<uint16_t>(r >> 1);
  }
  return r;
}

void checkParse(std::string_view text, std::string_view delim) {
  ByteArray got{0xEE};
  const bool ok = Module1::GetByteArrForHexString(text, delim, got);
  const auto want = reference(text, delim);
  FUZZ_CHECK(ok == want.has_value());
  if (!ok) {
    FUZZ_CHECK(got.empty());
    return;
  }
  FUZZ_CHECK(got == *want);
  // What the monitor shows parses back to the same bytes.
  const std::string hex = Module1::GetHEXString(got);
  FUZZ_CHECK(hex.size() == got.size() * 3 - 1);
  ByteArray again;
  FUZZ_CHECK(Module1::GetByteArrForHexString(hex, " ", again));
  FUZZ_CHECK(again == got);
  // A frame built by SendCommand passes the CRC test; one flipped bit fails it.
  ByteArray frame = Module1::WithCRC(got);
  FUZZ_CHECK(frame.size() == got.size() + 2);
  FUZZ_CHECK(Module1::CheckCRC(frame, static_cast<int>(frame.size())));
  const size_t bit = (text.size() * 7 + got[0]) % (frame.size() * 8);
  frame[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  FUZZ_CHECK(!Module1::CheckCRC(frame, static_cast<int>(frame.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkParse(text, " ");
  // Any other delimiter: byte 0 says 1 or 2 characters, which follow it.
  if (size >= 2) {
    const size_t dlen = 1 + (data[0] & 1);
    if (size >= 1 + dlen) checkParse(text.substr(1 + dlen), text.substr(1, dlen));
  }

  // Any bytes as the monitor shows them, and back.
  const std::string shown = Module1::GetHEXString(data, size);
  ByteArray back;
  FUZZ_CHECK(Module1::GetByteArrForHexString(shown, " ", back) == (size > 0));
  FUZZ_CHECK(back == ByteArray(data, data + size));

  uint8_t lo = 0, hi = 0;
  Module1::GetCRC(data, size, static_cast<int>(size), lo, hi);
  const uint16_t crc = bitwiseCrc(data, size);
  FUZZ_CHECK(lo == (crc & 0xFF) && hi == (crc >> 8));
  const bool framed = size >= 3 && bitwiseCrc(data, size - 2) == (data[size - 2] | (data[size - 1] << 8));
  FUZZ_CHECK(Module1::CheckCRC(data, size, static_cast<int>(size)) == framed);
  return 0;
}
