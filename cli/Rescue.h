#pragma once
#include <string>
#include <vector>

#include "cli/Context.h"
#include "modbus/Framing.h"

// find --thorough: a module whose line settings were changed and forgotten.
namespace cli::rescue {

// Every line setting the sweep tries, in its order: the speeds most used
// first, at each no parity, odd, even, with 1 and then 2 stop bits.
std::vector<modbus::LineSettings> sweepSettings();
// The wait for one probe's answer at a line setting, in ms.
int probeWaitMs(const modbus::LineSettings& line);
// What the sweep takes when nothing answers, in ms: every setting, both
// probes, each after the line's silence and its own line time.
int64_t worstCaseMs(const std::vector<modbus::LineSettings>& settings);
// "1 min 12 s", "8.4 s".
std::string durationText(int64_t ms);

// Sweeps the line settings on --port with the station-0 probe and station 1,
// then scans the stations (--from..--to, default 1..247) at the first
// setting where anything answered. Only reads; nothing is written.
int findThorough(Context& c);

}  // namespace cli::rescue
