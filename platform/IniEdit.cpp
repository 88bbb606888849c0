/*
 * Changes one key in the text of an INI file and puts the result on disk. setIniValue works on
 * strings alone: it locates items with scanIni, then splices in either a new value or a whole new
 * line, encoded by iniEscapedKey and iniEscapedValue, and keeps the text around it. replaceIniFile
 * takes the complete new text, writes it to a temporary file beside the target and renames that
 * over the target, so a write that fails leaves the old file in place.
 */
#include "platform/IniEdit.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/IniPortSettings.h"

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {


// Code points of UTF-8 text; each byte of a broken sequence is U+FFFD.
template <class F>
void forEachCodePoint(std::string_view s, F f) {
  // n is the number of continuation bytes the lead byte calls for, SIZE_MAX for a byte that cannot
  // lead. Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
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
    // Only one byte is skipped, so a valid character right after a broken lead byte is still
    // found.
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

// An item's section counts as equal when it is the name plus exactly one more character, which is
// not compared; keys outside any section have an empty one.
bool sameSection(const IniItem& item, std::string_view section) {
  if (section.empty()) return item.section.empty();
  return item.section.size() == section.size() + 1 && item.section.compare(0, section.size(), section) == 0;
}

// Just after the line break that ends the line holding `pos` (text's end
// when there is none).
size_t afterLineEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
  // Taking both in this order treats "\r\n", a lone "\r" and a lone "\n" each as one break.
  if (pos < text.size() && text[pos] == '\r') ++pos;
  if (pos < text.size() && text[pos] == '\n') ++pos;
  return pos;
}

}  // namespace

std::string iniEscapedValue(std::string_view value) {
  std::string out;
  // The loop below writes the value's own '@' too, so "@x" becomes "@@x"; a single leading '@'
  // marks a typed value in Qt's INI format.
  if (!value.empty() && value[0] == '@') out += '@';
  bool needsQuotes = false, escapeNextIfHex = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char ch = value[i];
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    // The flag stays set through a run of hex digits: byte 0x01 followed by "ab" becomes
    // \x01\x61\x62, and the first other character ends the run.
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
  // Blanks at the ends need quotes because those around a bare value are not part of it; "a;b" is
  // quoted for its separator.
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

// A slash turns into a backslash, and a real backslash into %5C, so the two stay apart. Other
// examples: "a b" gives a%20b, "%" gives %25, U+00E9 gives %E9 and U+6E29 gives %U6E29.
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
  // From here on an empty section stands for General, whose keys may also appear with no header.
  const std::string_view section = sectionIn == "General" ? std::string_view() : sectionIn;
  const std::vector<IniItem> items = scanIni(text);
  // A single "\r\n" anywhere makes the added lines use it too.
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string line = iniEscapedKey(key) + "=" + iniEscapedValue(value);

  const IniItem* last = nullptr;
  // The search runs to the end, so of several equal keys the last one is changed.
  for (const IniItem& item : items)
    if (item.kind == IniItem::Kind::Key && sameSection(item, section) && item.key == key) last = &item;
  if (last) {
    // An equal value returns the text untouched, even where its quoting or escapes differ from
    // what iniEscapedValue would write.
    if (last->hasText && last->text == value) return std::string(text);
    // Narrowed to the value without its surrounding blanks, so the line's spacing survives: "  1 "
    // becomes "  2 ". A blank value ends with b == e, and the new one is inserted there.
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
        // Forgets keys under an earlier header of the same name; otherwise the new line could land
        // there instead of under the last header.
        lastKey = nullptr;
      }
    } else if (inside && sameSection(item, section)) {
      lastKey = &item;
    }
  }
  if (header || (section.empty() && lastKey)) {
    // A header without keys gets the new line directly below it.
    const size_t at = afterLineEnd(text, (lastKey ? lastKey : header)->end);
    std::string out(text.substr(0, at));
    // A last line without a break needs one first, or the new key would be glued to it.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    out += line + eol;
    out += text.substr(at);
    return out;
  }
  std::string out(text);
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
  if (section.empty()) {
    // Keys outside any section belong before the first header, after a
    // byte-order mark.
    const size_t bom = iniBomSize(text);
    return std::string(text.substr(0, bom)) + line + eol + std::string(text.substr(bom));
  }
  // A blank line sets the new section off: "[A]\nx=1" plus k=v in B gives
  // "[A]\nx=1\n\n[B]\nk=v\n".
  if (!out.empty()) out += eol;
  out += "[" + iniEscapedKey(section) + "]" + eol + line + eol;
  return out;
}

bool replaceIniFile(const std::string& path, std::string_view text, std::string& error) {
  namespace fs = std::filesystem;
  const auto fail = [&](const std::string& why) {
    error = path + ": " + why;
    return false;
  };
  std::random_device rd;
#ifndef _WIN32
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  if (existed) {
    if (!S_ISREG(old.st_mode)) return fail("not a plain file; settings not saved");
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(old.st_mode & 07777));
    // Root may write anything: the missing write bits are what says no.
    if ((old.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
      return fail(std::string("read-only (mode ") + mode + "); settings not saved");
  }
  std::string tmp;
  int fd = -1;
  // O_EXCL makes the open fail on a name already taken instead of overwriting that file, and each
  // of up to eight tries draws a new name.
  for (int i = 0; i < 8 && fd < 0; ++i) {
    tmp = path + ".tmp" + std::to_string(rd() % 1000000);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return fail(std::string("cannot be written (") + std::strerror(errno) + ")");
  bool ok = true;
  // write may take only part of the text, so the loop goes on from what is done.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else ok = false;
  }
  int e = ok ? 0 : errno;
  // The new file takes over the old one's mode, which the umask may have narrowed at creation. The
  // mode comes after the owner because a change of owner can clear the set-id bits.
  if (ok && existed) {
    if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) ok = false, e = errno;
  }
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false, e = errno;
  // Closed even after a failure, but its own error counts only when nothing failed earlier, so the
  // first cause is reported.
  if (::close(fd) != 0 && ok) ok = false, e = errno;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, e = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(std::string("cannot be written (") + std::strerror(e) + ")");
  }
  // A bare file name has no parent path, so the current folder is synced. Failure here does not
  // change the result, as the rename is already done.
  const fs::path dir = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);  // the new name is on disk too
    ::close(d);
  }
  return true;
#else
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (fs::exists(st)) {
    if (!fs::is_regular_file(st)) return fail("not a plain file; settings not saved");
    if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) return fail("read-only; settings not saved");
  }
  const std::string tmp = path + ".tmp" + std::to_string(rd() % 1000000);
  {
    // The block ends the stream's life before the rename, since Windows may refuse to rename a
    // file that is still open.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return fail("cannot be written");
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    // Copied first, because the remove below overwrites ec.
    const std::string why = ec.message();
    fs::remove(tmp, ec);
    return fail("cannot be written (" + why + ")");
  }
  return true;
#endif
}

}  // namespace platform
