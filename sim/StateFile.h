#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/VirtualModule.h"

namespace sim {

// The module's settings as "key=value" lines (station, speed, stop, parity and
// the per-channel lists type, enable, offset, k, b with 16 comma-separated
// numbers each).
std::string formatState(const ModuleSettings& s);
// Keys that are absent keep the value in `s`; false with a message on a bad line.
bool parseState(const std::string& text, ModuleSettings& s, std::string& error);

enum class LoadResult { Loaded, Missing, Error };
LoadResult loadState(const std::string& path, ModuleSettings& s, std::string& error);
// Writes a temporary file next to `path` and renames it over, so a crash
// never leaves half a file.
bool saveState(const std::string& path, const ModuleSettings& s, std::string& error);

// Several modules on one line keep their settings in one file, a section
// "[module S]" each, where S is the module's slot: the station it was started
// at (`--station S`), which stays its name when its address changes later. A
// file without sections holds one module (the form above, which a bus of one
// still writes).
struct StateEntry {
  uint16_t slot = 0;  // 0: the one module of a file without sections
  ModuleSettings settings;
  bool operator==(const StateEntry&) const = default;
};
std::string formatBusState(const std::vector<StateEntry>& entries);
// A section's absent keys keep the defaults, with `station` its slot.
bool parseBusState(const std::string& text, std::vector<StateEntry>& entries, std::string& error);
LoadResult loadBusState(const std::string& path, std::vector<StateEntry>& entries, std::string& error);
bool saveBusState(const std::string& path, const std::vector<StateEntry>& entries, std::string& error);

}  // namespace sim
