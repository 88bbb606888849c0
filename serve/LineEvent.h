#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "module/BusPoller.h"

// What a line hands on to the publisher and the history: its readings,
// its own fall and return, and what a station says of itself.
namespace serve {

// The module's identity, read at a station's first answer.
struct StationIdentity {
  std::string model;
  uint16_t firmware = 0;
  uint16_t randomId = 0;
};

struct LineEvent {
  enum class Kind { Reading, LineDown, LineUp, Identity, Diagnostics } kind = Kind::Reading;
  std::string line;
  int64_t utcMs = 0;  // wall clock when it happened
  module::StationReading reading;  // Reading (station in reading.station for the others)
  std::string error;               // LineDown: why
  StationIdentity identity;        // Identity
  std::optional<double> moduleTemperature;  // Diagnostics: degrees, none on a model without it
  uint64_t timeouts = 0;                    // Diagnostics: of the station so far
};

}  // namespace serve
