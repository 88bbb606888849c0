#pragma once
#include "cli/Context.h"

// Commands over several stations of one line (--stations): one poller reads
// them round-robin, a silent station backs off (module/BusPoller.h).
namespace cli::commands {

// read temp --stations LIST: one reading of each station.
int readTempStations(Context& c);
// log --stations LIST: one row per station and reading.
int logStations(Context& c);
// watch [--stations LIST]: a live table; Ctrl-C ends it with the statistics.
int watch(Context& c);

}  // namespace cli::commands
