#pragma once
#include <string>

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

}  // namespace sim
