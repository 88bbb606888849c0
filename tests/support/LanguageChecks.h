#pragma once
#include <cctype>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

// What tests of the two languages look for in a text.
namespace testsupport {

// A code point of the CJK ideographs or of the CJK and full-width punctuation.
inline bool hasCjk(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b0 & 0xF0) != 0xE0) continue;
    const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF)) return true;
  }
  return false;
}

// The words of `text` (letters, digits and _, two letters or more) that
// neither `given` (what the user wrote: the file, its name) nor `names`
// holds: what a Chinese line left in English (CHn and COMn excepted).
// Everything after `exempt` (a library's own words) is not looked at.
inline std::string strayEnglish(const std::string& text, const std::string& given,
                                std::initializer_list<const char*> names = {}, const std::string& exempt = "解析错误: ") {
  auto words = [](const std::string& s) {
    std::set<std::string> out;
    std::string w;
    for (size_t i = 0; i <= s.size(); ++i) {
      const char ch = i < s.size() ? s[i] : ' ';
      // A key such as on_delay_s or 3W_PT100 is one word.
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
        w += ch;
      } else {
        size_t letters = 0;
        for (char c : w) letters += std::isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
        if (letters >= 2) out.insert(w);
        w.clear();
      }
    }
    return out;
  };
  const size_t cut = text.find(exempt);
  const std::set<std::string> allowed = words(given);
  std::string stray;
  for (const std::string& w : words(cut == std::string::npos ? text : text.substr(0, cut))) {
    // CH3, COM5: how either language names a channel or a port.
    const size_t digitsAt = w.find_first_of("0123456789");
    const std::string head = w.substr(0, digitsAt);
    bool ok = allowed.count(w) > 0 ||
              ((head == "CH" || head == "COM") && digitsAt != std::string::npos &&
               w.find_first_not_of("0123456789", digitsAt) == std::string::npos);
    for (const char* n : names) ok = ok || w == n;
    if (!ok) stray += (stray.empty() ? "" : " ") + w;
  }
  return stray;
}

}  // namespace testsupport
