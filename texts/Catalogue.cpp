/*
 * Fills the placeholders of catalogue texts and joins bilingual lists; appended builds its pair
 * through both(), which comes back to format once per language.
 */
#include "texts/Catalogue.h"

namespace texts {

std::span<const Entry> entries() { return kEntries; }

Both appended(const Both& list, const Both& item) { return list.empty() ? item : both("%1; %2", list, item); }

std::string format(std::string_view pattern, std::span<const std::string> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    const char next = pattern[i + 1];
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < args.size()) {
      // Inserted values are not scanned again, so a %1 inside one stays literal; %1 takes args[0].
      out += args[static_cast<size_t>(next - '1')];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace texts
