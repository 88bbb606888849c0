// Comma list to numbers (initArr_Long), checked against a plain
// re-implementation: each piece is an optional sign and decimal digits
// within the signed 32-bit range.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/Module1.h"
#include "fuzz/FuzzCheck.h"

namespace {

std::optional<int32_t> pieceValue(std::string_view p) {
  bool negative = false;
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    negative = p.front() == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > int64_t{1} << 32) v = int64_t{1} << 32;  // saturate: out of range anyway
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<std::vector<int32_t>> reference(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::vector<int32_t> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ',') {
      auto v = pieceValue(s.substr(start, i - start));
      if (!v) return std::nullopt;
      out.push_back(*v);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<int32_t> got{42};
  const bool ok = Module1::initArr_Long(text, got);
  const auto want = reference(text);
  FUZZ_CHECK(ok == want.has_value());
  if (!ok) {
    FUZZ_CHECK(got.empty());
    return 0;
  }
  FUZZ_CHECK(got == *want);
  // Printing the numbers back gives a list that reads the same.
  std::string joined;
  for (size_t i = 0; i < got.size(); ++i) joined += (i ? "," : "") + std::to_string(got[i]);
  std::vector<int32_t> again;
  FUZZ_CHECK(Module1::initArr_Long(joined, again));
  FUZZ_CHECK(again == got);
  return 0;
}
