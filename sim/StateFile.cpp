/*
 * Turns module settings into key=value text and back, for one module or for a bus with a section
 * each, and keeps that text in a file. Loading goes from a size-capped read through a line
 * splitter, which hands section headers and settings to callbacks, and on to the key parser that
 * checks the values. Parsing fills a copy, so the caller's settings change only when the whole
 * text was good. Saving formats the text, writes it to a temporary file and renames that into
 * place.
 */
#include "sim/StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "codec/TextNumbers.h"
#include "platform/CappedRead.h"

namespace sim {

namespace {

// A number of the file: blanks around it are allowed.
bool parseInt(std::string_view t, long lo, long hi, long& out) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  // `out` is left alone on failure, so the caller must look at the result before using it.
  const auto v = TextNumbers::parseInteger(t, lo, hi);
  if (v) out = static_cast<long>(*v);
  return v.has_value();
}

template <class Get>
std::string joinChannels(const ModuleSettings& s, Get get) {
  // One value per channel in channel order, with no comma at the end: the reader would take what
  // follows a last comma as one more value.
  std::string out;
  for (size_t i = 0; i < s.channels.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(get(s.channels[i]));
  }
  return out;
}

}  // namespace

namespace {

// The key names must match those parseKey() accepts, or a saved file would not load again. No
// heading is written here, so both file forms can share these lines.
std::string formatKeys(const ModuleSettings& s) {
  std::string out = "station=" + std::to_string(s.comm.station) + "\n";
  out += "speed=" + std::to_string(s.comm.speedCode) + "\n";
  out += "stop=" + std::to_string(s.comm.stopCode) + "\n";
  out += "parity=" + std::to_string(s.comm.parityCode) + "\n";
  out += "type=" + joinChannels(s, [](const ChannelSettings& c) { return int{c.sensorType}; }) + "\n";
  out += "enable=" + joinChannels(s, [](const ChannelSettings& c) { return int{c.enable}; }) + "\n";
  out += "offset=" + joinChannels(s, [](const ChannelSettings& c) { return int{c.offset}; }) + "\n";
  out += "k=" + joinChannels(s, [](const ChannelSettings& c) { return int{c.k}; }) + "\n";
  out += "b=" + joinChannels(s, [](const ChannelSettings& c) { return int{c.b}; }) + "\n";
  return out;
}

}  // namespace

std::string formatState(const ModuleSettings& s) { return "# qv64k-sim module settings\n" + formatKeys(s); }

std::string formatBusState(const std::vector<StateEntry>& entries) {
  // Slot 0 marks the module of a file without sections, so it goes back in that form. A single
  // entry with slot 5 still gets its section.
  if (entries.size() == 1 && entries[0].slot == 0) return formatState(entries[0].settings);
  std::string out =
      "# qv64k-sim bus settings: [module S] is the module started at station S;\n"
      "# station= is its address now\n";
  // A module started at station 5 and now at 9 gives "[module 5]" followed by "station=9".
  for (const StateEntry& e : entries) out += "[module " + std::to_string(e.slot) + "]\n" + formatKeys(e.settings);
  return out;
}

namespace {

// A key of the file as a message shows it: a line at most, no control
// characters.
std::string shown(std::string_view key) {
  // The cut keeps a message short: a key of 45 bytes shows as its first 40 and "...".
  std::string s(key.substr(0, 40));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return key.size() > 40 ? s + "..." : s;
}

// One "key=value" line into `r`; false with the reason.
bool parseKey(const std::string& key, std::string_view value, ModuleSettings& r, std::string& why) {
  auto fail = [&](const std::string& text) {
    why = text;
    return false;
  };
  long v = 0;
  // The range is checked before the narrowing cast, so `hi` must fit in 16 bits. For station=300
  // the check against 247 fails and the field keeps its value.
  auto scalar = [&](long lo, long hi, uint16_t& field) {
    if (!parseInt(value, lo, hi, v)) return false;
    field = static_cast<uint16_t>(v);
    return true;
  };
  if (key == "station") {
    if (!scalar(1, 247, r.comm.station)) return fail("station must be 1..247");
  } else if (key == "speed") {
    // A code within the range may still have no speed, so it is looked up as well. The field
    // already holds the code when the lookup refuses it, which is why callers must drop `r` on
    // failure, as parseState() and parseBusState() do.
    if (!scalar(0, kBusSpeedCodes - 1, r.comm.speedCode) || speedOfBusCode(r.comm.speedCode) <= 0)
      return fail("speed must be a bus-speed code 2..11");
  } else if (key == "stop") {
    if (!scalar(0, 2, r.comm.stopCode)) return fail("stop must be 0..2");
  } else if (key == "parity") {
    if (!scalar(0, 2, r.comm.parityCode)) return fail("parity must be 0..2");
  } else if (key == "type" || key == "enable" || key == "offset" || key == "k" || key == "b") {
    // The numbers are collected first, so a bad one late in the list leaves no channel half
    // changed.
    std::vector<long> nums;
    size_t pos = 0;
    while (true) {
      const size_t comma = value.find(',', pos);
      // For "5,7" the first comma is at 1, giving "5" and pos 2; no further comma is found, so "7"
      // is the last piece and the loop ends.
      const std::string_view piece = value.substr(pos, comma == std::string_view::npos ? value.npos : comma - pos);
      const long lo = key == "offset" ? kOffsetMin : 0;
      const long hi = key == "offset" ? kOffsetMax : key == "enable" ? 1 : 65535;
      if (!parseInt(piece, lo, hi, v)) return fail(key + ": bad number");
      if (key == "type" && !SensorTypes::isKnown(static_cast<uint16_t>(v))) return fail("unknown sensor type");
      nums.push_back(v);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    // The count must equal the number of channels, because the loop below uses one index for both.
    if (nums.size() != r.channels.size()) return fail(key + ": 16 values needed");
    for (size_t i = 0; i < nums.size(); ++i) {
      ChannelSettings& c = r.channels[i];
      const auto n = nums[i];
      if (key == "type") c.sensorType = static_cast<uint16_t>(n);
      else if (key == "enable") c.enable = static_cast<uint16_t>(n);
      else if (key == "offset") c.offset = static_cast<int16_t>(n);
      else if (key == "k") c.k = static_cast<uint16_t>(n);
      else c.b = static_cast<uint16_t>(n);
    }
  } else {
    return fail("unknown key '" + shown(key) + "'");
  }
  return true;
}

// "[module S]" -> S; nullopt when the line is no section header.
std::optional<long> sectionSlot(std::string_view line, bool& malformed) {
  // The flag tells the two nullopt results apart: false for a line that is no header at all, true
  // for one that starts with '[' but is broken.
  malformed = false;
  if (line.empty() || line.front() != '[') return std::nullopt;
  constexpr std::string_view kHead = "[module ";
  long slot = 0;
  // In "[module 12]" the head takes 8 of 11 characters, so substr(8, 2) gives "12". The head and
  // the ']' are tested first; without them the length could wrap below zero.
  if (!line.starts_with(kHead) || line.back() != ']' ||
      !parseInt(line.substr(kHead.size(), line.size() - kHead.size() - 1), 1, 247, slot)) {
    malformed = true;
    return std::nullopt;
  }
  return slot;
}

// Each line of `text`: a section header goes to section(slot), a setting to
// setting(key, value); each returns "" or what is wrong with the line.
template <class Section, class Setting>
bool forEachLine(const std::string& text, std::string& error, Section section, Setting setting) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  std::set<std::string> keys;  // of the section being read: a second value would hide the first
  while (std::getline(in, line)) {
    ++lineNo;
    // Without this an empty line of a CRLF file would count as a setting without '=', and a
    // section header would not end in ']'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string why;
    bool malformed = false;
    if (auto slot = sectionSlot(line, malformed)) {
      why = section(static_cast<uint16_t>(*slot));
      // The next module has its own set of keys, so the same names may come again.
      keys.clear();
    } else if (malformed) {
      why = "a section is \"[module N]\" with N 1..247";
    } else if (const auto eq = line.find('='); eq == std::string::npos) {
      why = "no '='";
    } else if (!keys.insert(line.substr(0, eq)).second) {
      why = "'" + shown(line.substr(0, eq)) + "' a second time";
    } else {
      // The key is passed on untrimmed: "station =5" has the key "station " and is refused as
      // unknown, while blanks around the number are accepted.
      why = setting(line.substr(0, eq), std::string_view(line).substr(eq + 1));
    }
    if (!why.empty()) {
      // Reading stops at the first bad line. Comments and empty lines are counted too, so the
      // number matches what an editor shows.
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseState(const std::string& text, ModuleSettings& s, std::string& error) {
  ModuleSettings r = s;
  const bool ok = forEachLine(
      text, error, [](uint16_t) { return std::string("sections belong to a bus state file"); },
      [&](const std::string& key, std::string_view value) {
        std::string why;
        // The result can be ignored: `why` stays empty unless a check failed, and an empty string
        // means success to forEachLine().
        parseKey(key, value, r, why);
        return why;
      });
  if (ok) s = r;
  return ok;
}

bool parseBusState(const std::string& text, std::vector<StateEntry>& entries, std::string& error) {
  std::vector<StateEntry> out;
  bool unsectioned = false;  // settings seen before any section
  const bool ok = forEachLine(
      text, error,
      [&](uint16_t slot) {
        if (unsectioned) return std::string("settings before the first [module N]");
        // The slot is the entry's name, so two sections with the same one could not be told apart.
        for (const StateEntry& e : out)
          if (e.slot == slot) return "[module " + std::to_string(slot) + "] twice";
        StateEntry e;
        e.slot = slot;
        e.settings.comm.station = slot;
        out.push_back(e);
        return std::string();
      },
      [&](const std::string& key, std::string_view value) {
        // A setting before any section opens an entry with slot 0, and the settings after it go
        // there as well. A section that follows is then refused above, so the two forms do not mix
        // in one file.
        if (out.empty()) {
          unsectioned = true;
          out.emplace_back();
        }
        std::string why;
        parseKey(key, value, out.back().settings, why);
        return why;
      });
  // Text with neither settings nor sections succeeds with an empty list, so callers must be ready
  // for no entries.
  if (ok) entries = std::move(out);
  return ok;
}

namespace {

template <class Parse>
LoadResult loadWith(const std::string& path, std::string& error, Parse parse) {
  std::string text;
  switch (platform::readCapped(path, platform::kMaxUserFileBytes, text, error)) {
    case platform::CappedRead::Missing: return LoadResult::Missing;
    case platform::CappedRead::Failed: return LoadResult::Error;
    case platform::CappedRead::Read: break;
  }
  if (!parse(text)) {
    error = path + ": " + error;
    return LoadResult::Error;
  }
  return LoadResult::Loaded;
}

bool saveText(const std::string& path, const std::string& text, std::string& error) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = tmp + ": " + std::strerror(errno);
      return false;
    }
    out << text;
    // Flushed and checked before the rename, since the destructor closes the file without
    // reporting an error and a short file could then replace the good one.
    out.flush();
    if (!out) {
      error = tmp + ": write failed";
      return false;
    }
  }
  // The old file stays in place until this succeeds. The message is built before remove(), which
  // may change errno.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

LoadResult loadState(const std::string& path, ModuleSettings& s, std::string& error) {
  // After Missing or Error `s` still holds what the caller put in, so defaults set beforehand stay
  // in force.
  return loadWith(path, error, [&](const std::string& text) { return parseState(text, s, error); });
}

bool saveState(const std::string& path, const ModuleSettings& s, std::string& error) {
  return saveText(path, formatState(s), error);
}

LoadResult loadBusState(const std::string& path, std::vector<StateEntry>& entries, std::string& error) {
  return loadWith(path, error, [&](const std::string& text) { return parseBusState(text, entries, error); });
}

bool saveBusState(const std::string& path, const std::vector<StateEntry>& entries, std::string& error) {
  return saveText(path, formatBusState(entries), error);
}

}  // namespace sim
