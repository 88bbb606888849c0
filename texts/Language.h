#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace texts {

// The language a run speaks. Data (JSON, CSV, exit codes, column names)
// never depends on it; only words do.
enum class Language { English, Chinese };

// "en" or "zh" as --lang takes them; nullopt for anything else.
std::optional<Language> languageNamed(std::string_view name);

// The locale's language as POSIX orders it: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; "zh..." is Chinese,
// anything else (C, POSIX, en_US.UTF-8, de_DE) English.
Language languageOfLocale(std::string_view lcAll, std::string_view lcMessages, std::string_view lang);

// The name --lang takes for it.
const char* nameOf(Language l);

}  // namespace texts
