/*
 * Measures, cuts and pads UTF-8 text by terminal columns. Counting and cutting both step through
 * the text with next, which moves its index on by at least one byte, so their loops end even on
 * broken input.
 */
#include "texts/Columns.h"

#include <cstdint>

namespace texts {

namespace {

// The code point at `i` (advanced past it); a broken sequence is one
// column per byte.
char32_t next(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xE4 >> 4 is 0xE, so 3 bytes. A stray continuation byte such
  // as 0x80 gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return b;
  }
  // Keeps the payload bits of the lead byte; for 3 bytes the mask is 0x0F.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 0x2) {
      ++i;
      return b;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += n;
  return c;
}

bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

size_t columns(std::string_view text) {
  size_t cols = 0;
  for (size_t i = 0; i < text.size();) cols += wide(next(text, i)) ? 2 : 1;
  return cols;
}

std::string fitColumns(std::string_view text, size_t width) {
  size_t cols = 0, i = 0;
  while (i < text.size()) {
    // Steps a copy, so a character that does not fit is left out whole: two Chinese characters in
    // width 3 give one.
    size_t j = i;
    const size_t w = wide(next(text, j)) ? 2 : 1;
    if (cols + w > width) break;
    cols += w;
    i = j;
  }
  return std::string(text.substr(0, i));
}

std::string padLeft(std::string_view text, size_t width) {
  const size_t cols = columns(text);
  return std::string(cols < width ? width - cols : 0, ' ') + std::string(text);
}

std::string padRight(std::string_view text, size_t width) {
  const size_t cols = columns(text);
  return std::string(text) + std::string(cols < width ? width - cols : 0, ' ');
}

}  // namespace texts
