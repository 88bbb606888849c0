#pragma once
#include <string>

#include "cli/Context.h"

namespace cli::commands {

// backup DIR --stations LIST: each module of the line into a file of its own
// in DIR (made when missing), named by port and station.
int backupStations(Context& c);

// "COM3-station7.json", "tcp_192.168.1.20_4001-station7.json": the port's
// text with every run of other characters than letters, digits, '.' and '-'
// made one '_'.
std::string backupFileName(const std::string& port, int station);

}  // namespace cli::commands
