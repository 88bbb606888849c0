/*
 * Turns --lang names and locale variables into a Language, and a Language back into its name.
 */
#include "texts/Language.h"

namespace texts {

std::optional<Language> languageNamed(std::string_view name) {
  if (name == "en") return Language::English;
  if (name == "zh") return Language::Chinese;
  return std::nullopt;
}

Language languageOfLocale(std::string_view lcAll, std::string_view lcMessages, std::string_view lang) {
  for (std::string_view v : {lcAll, lcMessages, lang}) {
    if (v.empty()) continue;
    // The first non-empty value decides alone: LC_ALL=C gives English even with LANG=zh_CN.
    return v.substr(0, 2) == "zh" ? Language::Chinese : Language::English;
  }
  return Language::English;
}

const char* nameOf(Language l) { return l == Language::Chinese ? "zh" : "en"; }

}  // namespace texts
