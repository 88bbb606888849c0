#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PortSettings.h"

namespace platform {

// A blank inside an INI line.
inline bool isIniBlank(char c) { return c == ' ' || c == '\t'; }

// 3 when the text starts with a UTF-8 byte-order mark, else 0.
inline size_t iniBomSize(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

// One line of INI text that matters: a section header or a key. Offsets are
// into the text; a key's value runs from valueBegin to end (a trailing
// comment is not part of it). `section` is "" for [General], else "Name/".
struct IniItem {
  enum class Kind { Section, Key } kind = Kind::Key;
  std::string section;
  std::string key;  // unescaped
  size_t begin = 0, end = 0, valueBegin = 0;
  bool hasText = false;  // the value is one text (not a list or a non-text variant)
  std::string text;
};

// The sections and keys of INI text in order, read as the window's settings
// store reads them (a leading byte-order mark skipped).
std::vector<IniItem> scanIni(std::string_view text);

// [Ports] of the window's settings file, read without Qt so that command-line
// programs number ports exactly as the window does. The file is QSettings' INI
// form: "[Ports]" then "COM3=/dev/ttyUSB0"; values may be quoted and hold
// backslash escapes, ';' starts a comment, and a value with bare commas is a
// list, which the window cannot use as a path (so it counts as absent).
//
// Files are searched in order and the first that has the key wins, as
// QSettings' fallbacks do. A file that is missing or unreadable is skipped.
// Each file is read again only when its size or modification time changed.
class IniPortSettings final : public PortSettings {
 public:
  explicit IniPortSettings(std::vector<std::string> files);
  std::string entry(int port) override;
  // Any key as "Section/Key" ("Monitor/Baud"; a [General] key without
  // section), from the first file that holds it as a text.
  std::optional<std::string> value(const std::string& key);
  // Reads every file again at the next look (after writing one of them: a
  // rewrite within the file system's time step may keep size and time).
  void forget();

  // The window's files on this machine, most specific first:
  // $XDG_CONFIG_HOME/qv64k/qv64k.conf (XDG_CONFIG_HOME unset or empty:
  // $HOME/.config), then $XDG_CONFIG_HOME/qv64k.conf, then the same two
  // under /etc/xdg.
  static std::vector<std::string> windowFiles(const std::string& app = "qv64k");

  // Parses INI text into full keys ("Ports/COM3") and their text values;
  // keys whose value is no single text are left out. For tests and tools.
  static std::map<std::string, std::string> parse(const std::string& text);

 private:
  struct File {
    std::string path;
    bool loaded = false;
    int64_t mtimeNs = -1;
    int64_t size = -1;
    std::map<std::string, std::string> values;
  };
  void refresh(File& f);
  std::vector<File> files_;
};

}  // namespace platform
