#pragma once
#include <nlohmann/json.hpp>
#include <optional>

#include "module/ModuleConfig.h"
#include "module/ModuleMap.h"

namespace cli::commands {

// A reading in JSON: degrees (or mV, Ω) as a number, null for a sensor fault.
inline nlohmann::json temperatureJson(const module::Temperature& t) {
  return t.fault() ? nlohmann::json(nullptr) : nlohmann::json(static_cast<double>(t.tenths) / 10.0);
}

// One channel as read temp --json gives it (`channel` 0..15): its type and
// unit when known, and its value only when it is on and not at fault.
inline nlohmann::json channelJson(int channel, std::optional<uint16_t> typeCode, bool enabled,
                                  const module::Temperature& value) {
  const bool shown = enabled && !value.fault();
  return {{"ch", channel + 1},
          {"type", typeCode ? nlohmann::json(module::typeText(*typeCode)) : nlohmann::json(nullptr)},
          {"unit", typeCode ? std::string(module::unitOf(*typeCode)) : std::string()},
          {"enabled", enabled},
          {"fault", enabled && value.fault()},
          {"value", shown ? nlohmann::json(static_cast<double>(value.tenths) / 10.0) : nlohmann::json(nullptr)}};
}

}  // namespace cli::commands
