#pragma once
#include <nlohmann/json.hpp>

#include "module/ModuleMap.h"

namespace cli::commands {

// A reading in JSON: degrees (or mV, Ω) as a number, null for a sensor fault.
inline nlohmann::json temperatureJson(const module::Temperature& t) {
  return t.fault() ? nlohmann::json(nullptr) : nlohmann::json(static_cast<double>(t.tenths) / 10.0);
}

}  // namespace cli::commands
