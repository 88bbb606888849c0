#pragma once
#include <string>
#include <string_view>

// Changes one value of INI text (the window's settings file) in place: every
// other byte stays as it was, so comments, blank lines, the order of
// sections and keys, keys this program does not know and other sections are
// kept as the user wrote them.
namespace platform {

// `text` with `section`/`key` set to `value` (section "General" or "" for
// keys outside any section):
// - the key's last line in that section (the one that counts) gets the new
//   value between '=' and its comment, its blanks kept;
// - a key not there yet goes after the last key of the section's last
//   header, or with a new section at the end;
// - a value that reads the same already leaves the text as it is.
// New lines use the text's own line ends (CRLF when it has them).
std::string setIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

// Puts `text` in place of the settings file at `path`: written beside it,
// synced and renamed over, so a reader sees the old file or the new one.
// The file keeps its mode (and, when root writes it, its owner). A file
// the user made read-only (no write bit, or not writable by this user) is
// not replaced, even by root: false with `error` saying so, as for any
// other failure.
bool replaceIniFile(const std::string& path, std::string_view text, std::string& error);

// A text value as the settings store writes it (quotes, backslash escapes,
// "@@" for a leading '@'); reads back as `value`.
std::string iniEscapedValue(std::string_view value);
// A key or section name: letters, digits, '_', '-', '.' as they are, '/' as
// '\', every other character as %XX or %UXXXX.
std::string iniEscapedKey(std::string_view key);

}  // namespace platform
