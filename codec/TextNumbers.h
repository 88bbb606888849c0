#pragma once
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace TextNumbers {

// The whole of `text` as a decimal integer in lo..hi (an optional '-', no
// spaces, no '+'); nullopt for anything else.
inline std::optional<int64_t> parseInteger(std::string_view text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace TextNumbers
