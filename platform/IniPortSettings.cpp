/*
 * Finds port paths and other text settings in INI files without Qt. A lookup walks the file list
 * in order, brings each file's cached values up to date and stops at the first that holds the key.
 * Reading cuts the text into logical lines, turns these into section and key items, then flattens
 * the items into a map of full keys. Lookups change the cache and take no lock, so calls from
 * several threads need one outside.
 */
#include "platform/IniPortSettings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate names nothing
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes as the settings reader decodes them: valid UTF-8 kept, every maximal
// invalid byte replaced by U+FFFD, as a path read through the window would be.
std::string sanitizedUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need = 0;
    // Bounds for the second byte only; later ones may be anything from 80 to BF. The narrower
    // ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and code points past
    // U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      appendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    // If a continuation byte is lacking, only the lead byte is replaced and decoding resumes right
    // behind it: E2 82 41 gives two U+FFFD and then 'A'.
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < in.size()) {
      const auto c = static_cast<unsigned char>(in[j]);
      const unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(in.substr(i, j - i));
      i = j;
    } else {
      appendUtf8(out, 0xFFFD);  // each byte of a broken sequence on its own
      ++i;
    }
  }
  return out;
}

// One logical line: from `start`, `len` bytes; `equals` is the first '='
// outside quotes (npos when none). A quoted value and a backslash before a
// line break run on over the break; ';' outside quotes ends the line.
bool readLine(std::string_view d, size_t& pos, size_t& start, size_t& len, size_t& equals) {
  // `pos` is the cursor between calls and must come back as the last call left it. `start` and
  // `equals` are offsets into all of `d`, not into the line.
  equals = std::string_view::npos;
  start = pos;
  while (start < d.size() && isLineSpace(d[start])) ++start;
  size_t i = start;
  bool inQuotes = false;
  while (i < d.size()) {
    const char ch = d[i++];
    if (ch == '=') {
      if (!inQuotes && equals == std::string_view::npos) equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == start + 1) ++start;
      else if (!inQuotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      // The escaped character is stepped over unseen, so \" does not toggle the quotes and \; does
      // not end the line.
      if (i < d.size()) {
        const char c = d[i++];
        if (i < d.size()) {
          const char c2 = d[i];
          if ((c == '\n' && c2 == '\r') || (c == '\r' && c2 == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else if (ch == ';') {
      if (i == start + 1) {  // a comment line
        while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
        while (i < d.size() && isLineSpace(d[i])) ++i;
        start = i;
      } else if (!inQuotes) {
        // The ';' stays unread, so the next call begins on it and drops the rest as a comment
        // line: "COM3=/dev/ttyS0 ; old" yields "COM3=/dev/ttyS0 " here.
        --i;
        break;
      }
    }
  }
  len = i - start;
  pos = i;
  return start < d.size();
}

// "%XX" and "%UXXXX" stand for one character, a backslash for '/'.
std::string unescapedKey(std::string_view raw) {
  const std::string k = sanitizedUtf8(raw);
  std::string out;
  size_t i = 0;
  while (i < k.size()) {
    const char ch = k[i];
    if (ch == '\\') {
      out += '/';
      ++i;
      continue;
    }
    if (ch != '%' || i + 1 == k.size()) {
      out += ch;
      ++i;
      continue;
    }
    size_t first = i + 1;
    size_t digits = 2;
    if (k[first] == 'U') {
      ++first;
      digits = 4;
    }
    if (first + digits > k.size()) {
      out += '%';
      ++i;
      continue;
    }
    const std::string hex = k.substr(first, digits);
    char* end = nullptr;
    const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
    // strtoul alone would take a sign or a leading blank and turn "%+5" into character 5; here the
    // '%' is kept as text instead.
    if (end != hex.c_str() + hex.size() || hex.find_first_of("+- \t") != std::string::npos) {
      out += '%';
      ++i;
      continue;
    }
    // The number is a code point, not a raw byte: "%E9" becomes the two bytes C3 A9.
    appendUtf8(out, static_cast<uint32_t>(v));
    i = first + digits;
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void chopTrailingBlanks(std::string& s, size_t limit) {
  while (s.size() > limit && isIniBlank(s.back())) s.pop_back();
}

// The value after '=': quotes, backslash escapes, and bare commas that make a
// list. Returns false for a list (its items are not kept).
bool unescapedValue(std::string_view v, std::string& out) {
  bool isList = false, inQuotes = false, quoted = false;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < v.size() && isIniBlank(v[i])) ++i;
  };
  skipBlanks();
  // Trimming at the end stops at this mark, which moves up behind each escape and closing quote.
  // For x, \t and two spaces it stands at 2, so the spaces go and the tab stays.
  size_t chopLimit = out.size();
  while (i < v.size()) {
    const char ch = v[i];
    if (ch == '\\') {
      ++i;
      if (i >= v.size()) return !isList;
      const char e = v[i++];
      static constexpr char kCodes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
      bool done = false;
      for (const auto& c : kCodes) {
        if (e == c[0]) {
          out += c[1];
          done = true;
          break;
        }
      }
      if (!done) {
        if (e == 'x') {
          if (i >= v.size()) return !isList;
          if (hexDigit(v[i]) >= 0) {
            // The escape takes in every hex digit that follows, so \x41b is U+041B and not "Ab".
            // The 16-bit type keeps the low four digits of a longer run.
            uint16_t val = 0;
            while (i < v.size() && hexDigit(v[i]) >= 0) val = static_cast<uint16_t>(val * 16 + hexDigit(v[i++]));
            appendUtf8(out, val);
          }
        } else if (e >= '0' && e <= '7') {
          uint16_t val = static_cast<uint16_t>(e - '0');
          while (i < v.size() && v[i] >= '0' && v[i] <= '7') val = static_cast<uint16_t>(val * 8 + (v[i++] - '0'));
          appendUtf8(out, val);
        } else if (e == '\n' || e == '\r') {
          if (i < v.size() && (v[i] == '\n' || v[i] == '\r') && v[i] != e) ++i;
        }
        // any other escaped character is dropped
      }
      chopLimit = out.size();
    } else if (ch == '"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) {
        skipBlanks();
        chopLimit = out.size();
      }
    } else if (ch == ',' && !inQuotes) {
      isList = true;
      // A list is refused in the end, so earlier items can go. `out` may still hold the last item
      // then, and callers must not use it after false.
      out.clear();
      quoted = false;
      ++i;
      skipBlanks();
      chopLimit = 0;
    } else {
      // Starting at i + 1 takes at least one character, which lets a comma inside quotes through
      // as text. The stop characters are ASCII, so the cut never splits a valid UTF-8 sequence.
      size_t j = i + 1;
      while (j < v.size() && v[j] != '\\' && v[j] != '"' && v[j] != ',') ++j;
      out += sanitizedUtf8(v.substr(i, j - i));
      i = j;
    }
  }
  if (!quoted) chopTrailingBlanks(out, chopLimit);
  return !isList;
}

// The text a stored value stands for, as the window reads it; false when it
// holds no text (a list, an invalid or non-text variant).
bool textOfValue(const std::string& s, std::string& text) {
  if (!s.empty() && s[0] == '@') {
    if (s.back() == ')') {
      if (s.rfind("@ByteArray(", 0) == 0) {
        // 11 is the length of the prefix and 12 adds the closing bracket: "@ByteArray(abc)" has 15
        // characters, which leaves 3 for "abc".
        text = s.substr(11, s.size() - 12);
        return true;
      }
      if (s.rfind("@String(", 0) == 0) {
        text = s.substr(8, s.size() - 9);
        return true;
      }
      if (s.rfind("@Variant(", 0) == 0 || s.rfind("@DateTime(", 0) == 0 || s.rfind("@Rect(", 0) == 0 ||
          s.rfind("@Size(", 0) == 0 || s.rfind("@Point(", 0) == 0 || s == "@Invalid()")
        return false;
    }
    // "@@home" reads "@home"; other text with a leading '@' falls through and stays as written.
    if (s.rfind("@@", 0) == 0) {
      text = s.substr(1);
      return true;
    }
  }
  text = s;
  return true;
}

}  // namespace

// The current section carries over from a header to the keys below it. Offsets count from the
// start of `d`, byte-order mark included, so they fit the caller's text unchanged.
std::vector<IniItem> scanIni(std::string_view d) {
  std::vector<IniItem> items;
  std::string section;  // "" for [General], else "Name/"
  // A UTF-8 byte-order mark (an editor's) is no part of the first line.
  size_t pos = iniBomSize(d), start = 0, len = 0, equals = 0;
  while (readLine(d, pos, start, len, equals)) {
    const std::string_view line = d.substr(start, len);
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      std::string name(close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1));
      while (!name.empty() && isLineSpace(name.back())) name.pop_back();
      size_t b = 0;
      while (b < name.size() && isLineSpace(name[b])) ++b;
      name = name.substr(b);
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      // [General] in any case means no prefix, so a section really called that is written
      // [%General] and becomes "General/". It is caught here because unescapedKey would leave its
      // '%' in place.
      if (lower == "general") section.clear();
      else if (lower == "%general") section = name.substr(1) + "/";
      else section = unescapedKey(name) + "/";
      IniItem header;
      header.kind = IniItem::Kind::Section;
      header.section = section;
      header.begin = start;
      header.end = start + len;
      items.push_back(std::move(header));
      continue;
    }
    if (equals == std::string_view::npos) continue;
    size_t keyEnd = equals;
    while (keyEnd > start && isIniBlank(d[keyEnd - 1])) --keyEnd;
    IniItem item;
    item.section = section;
    item.key = unescapedKey(d.substr(start, keyEnd - start));
    item.begin = start;
    item.end = start + len;
    // The range still holds the blanks around the value; unescapedValue skips or trims them.
    item.valueBegin = equals + 1;
    std::string raw;
    item.hasText = unescapedValue(d.substr(item.valueBegin, item.end - item.valueBegin), raw) && textOfValue(raw, item.text);
    items.push_back(std::move(item));
  }
  return items;
}

std::map<std::string, std::string> IniPortSettings::parse(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const IniItem& item : scanIni(text)) {
    if (item.kind != IniItem::Kind::Key) continue;
    // A key with a group path of its own ("Ports\COM3" under [General]) is not
    // what the window finds under [Ports].
    if (item.key.find('/') != std::string::npos) continue;
    const std::string key = item.section + item.key;
    if (item.hasText) out[key] = item.text;
    else out.erase(key);  // a later list hides an earlier text
  }
  return out;
}

IniPortSettings::IniPortSettings(std::vector<std::string> files) {
  for (auto& p : files) {
    File f;
    f.path = std::move(p);
    files_.push_back(std::move(f));
  }
}

// Size and time are taken before the text is read, so a write in between that alters either causes
// a new read at the next lookup. A missing file has -1 for both, and one that was deleted loses
// its old values.
void IniPortSettings::refresh(File& f) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(f.path);
  int64_t size = -1, mtime = -1;
  if (fs::is_regular_file(p, ec)) {
    size = static_cast<int64_t>(fs::file_size(p, ec));
    if (ec) size = -1;
    const auto t = fs::last_write_time(p, ec);
    if (!ec) mtime = static_cast<int64_t>(t.time_since_epoch().count());
  }
  if (f.loaded && size == f.size && mtime == f.mtimeNs) return;
  f.loaded = true;
  f.size = size;
  f.mtimeNs = mtime;
  f.values.clear();
  if (size < 0) return;
  std::ifstream in(p, std::ios::binary);
  // A file that does not open keeps its new stamp with no values, so it is tried again only after
  // a change or forget().
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  f.values = parse(text.str());
}

// A list in an earlier file does not stop the search, because parse() leaves it out; an empty
// value does.
std::optional<std::string> IniPortSettings::value(const std::string& key) {
  for (File& f : files_) {
    refresh(f);
    const auto it = f.values.find(key);
    if (it != f.values.end()) return it->second;
  }
  return std::nullopt;
}

std::string IniPortSettings::entry(int port) { return value("Ports/COM" + std::to_string(port)).value_or(std::string()); }

void IniPortSettings::forget() {
  for (File& f : files_) f.loaded = false;
}

std::vector<std::string> IniPortSettings::windowFiles(const std::string& app) {
  std::string home;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    home = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    home = std::string(h) + "/.config";
  }
  std::vector<std::string> out;
  // With neither variable usable, the two user paths are left out rather than pointing at the root
  // folder. Existence is not tested here, since refresh() treats a missing file as empty.
  if (!home.empty()) {
    out.push_back(home + "/" + app + "/" + app + ".conf");
    out.push_back(home + "/" + app + ".conf");
  }
  out.push_back("/etc/xdg/" + app + "/" + app + ".conf");
  out.push_back("/etc/xdg/" + app + ".conf");
  return out;
}

}  // namespace platform
