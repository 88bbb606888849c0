#include "platform/IniEdit.h"

#include <cstdint>
#include <cstdio>

#include "platform/IniPortSettings.h"

namespace platform {

namespace {


// Code points of UTF-8 text; each byte of a broken sequence is U+FFFD.
template <class F>
void forEachCodePoint(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = b;
    if ((b & 0xE0) == 0xC0) n = 1, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) n = 2, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) n = 3, cp = b & 0x07;
    else if (b >= 0x80) n = SIZE_MAX;
    bool ok = n != SIZE_MAX && i + n < s.size();
    for (size_t k = 1; ok && k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = cp << 6 | (c & 0x3F);
    }
    if (!ok) {
      f(0xFFFD);
      ++i;
      continue;
    }
    f(cp);
    i += n + 1;
  }
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string hex(unsigned v, int digits) {
  char b[8];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

bool sameSection(const IniItem& item, std::string_view section) {
  if (section.empty()) return item.section.empty();
  return item.section.size() == section.size() + 1 && item.section.compare(0, section.size(), section) == 0;
}

// Just after the line break that ends the line holding `pos` (text's end
// when there is none).
size_t afterLineEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
  if (pos < text.size() && text[pos] == '\r') ++pos;
  if (pos < text.size() && text[pos] == '\n') ++pos;
  return pos;
}

}  // namespace

std::string iniEscapedValue(std::string_view value) {
  std::string out;
  if (!value.empty() && value[0] == '@') out += '@';
  bool needsQuotes = false, escapeNextIfHex = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char ch = value[i];
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    if (escapeNextIfHex && isHexDigit(ch)) {
      out += "\\x" + hex(static_cast<unsigned char>(ch), 2);
      continue;
    }
    escapeNextIfHex = false;
    switch (ch) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"':
      case '\\':
        out += '\\';
        out += ch;
        break;
      default:
        if (static_cast<unsigned char>(ch) <= 0x1F) {
          out += "\\x" + hex(static_cast<unsigned char>(ch), 2);
          escapeNextIfHex = true;  // "\x1" then "a" would read as one escape
        } else {
          out += ch;
        }
    }
  }
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

std::string iniEscapedKey(std::string_view key) {
  std::string out;
  forEachCodePoint(key, [&](uint32_t cp) {
    if (cp == '/') out += '\\';
    else if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' ||
             cp == '-' || cp == '.')
      out += static_cast<char>(cp);
    else if (cp <= 0xFF) out += "%" + hex(cp, 2);
    else out += "%U" + hex(cp > 0xFFFF ? 0xFFFD : cp, 4);
  });
  return out;
}

std::string setIniValue(std::string_view text, std::string_view sectionIn, std::string_view key,
                        std::string_view value) {
  const std::string_view section = sectionIn == "General" ? std::string_view() : sectionIn;
  const std::vector<IniItem> items = scanIni(text);
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string line = iniEscapedKey(key) + "=" + iniEscapedValue(value);

  const IniItem* last = nullptr;
  for (const IniItem& item : items)
    if (item.kind == IniItem::Kind::Key && sameSection(item, section) && item.key == key) last = &item;
  if (last) {
    if (last->hasText && last->text == value) return std::string(text);
    size_t b = last->valueBegin, e = last->end;
    while (b < e && isIniBlank(text[b])) ++b;
    while (e > b && isIniBlank(text[e - 1])) --e;
    std::string out(text.substr(0, b));
    out += iniEscapedValue(value);
    out += text.substr(e);
    return out;
  }

  // After the last key of the section's last header (keys under an earlier
  // header of the same name count as well, as the reader merges them).
  const IniItem* header = nullptr;
  const IniItem* lastKey = nullptr;
  bool inside = section.empty();  // [General] keys may come before any header
  for (const IniItem& item : items) {
    if (item.kind == IniItem::Kind::Section) {
      inside = sameSection(item, section);
      if (inside) {
        header = &item;
        lastKey = nullptr;
      }
    } else if (inside && sameSection(item, section)) {
      lastKey = &item;
    }
  }
  if (header || (section.empty() && lastKey)) {
    const size_t at = afterLineEnd(text, (lastKey ? lastKey : header)->end);
    std::string out(text.substr(0, at));
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    out += line + eol;
    out += text.substr(at);
    return out;
  }
  std::string out(text);
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
  if (section.empty()) {
    // Keys outside any section belong before the first header.
    return line + eol + std::string(text);
  }
  if (!out.empty()) out += eol;
  out += "[" + iniEscapedKey(section) + "]" + eol + line + eol;
  return out;
}

}  // namespace platform
