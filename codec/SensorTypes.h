#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The module's sensor types: the name that the window's list and the
// configuration file show, and the code the module keeps in its sensor-type
// registers. One table for the tool, the virtual module and the command line.
namespace SensorTypes {

inline constexpr uint16_t PT100 = 0x00, PT1000 = 0x01, K = 0x10, J = 0x11, R = 0x12, S = 0x13, T = 0x14, E = 0x15,
                          B = 0x16, N = 0x17, MV100 = 0x23, RES = 0x1E, NTC = 0x1F, PT100_3W = 0x0B, PT1000_3W = 0x0C;

struct SensorType {
  std::string_view name;
  uint16_t code;
};

// In the order of the window's list: a list index is the position here.
inline constexpr std::array<SensorType, 15> kAll = {{
    {"PT100", PT100},
    {"PT1000", PT1000},
    {"K", K},
    {"J", J},
    {"R", R},
    {"S", S},
    {"T", T},
    {"E", E},
    {"B", B},
    {"N", N},
    {"+-100mV", MV100},
    {"RES", RES},
    {"NTC", NTC},
    {"3W_PT100", PT100_3W},
    {"3W_PT1000", PT1000_3W},
}};

// The position in kAll of a code; nullopt for a code the module does not know.
constexpr std::optional<size_t> indexOf(uint16_t code) {
  for (size_t i = 0; i < kAll.size(); ++i)
    if (kAll[i].code == code) return i;
  return std::nullopt;
}

constexpr bool isKnown(uint16_t code) { return indexOf(code).has_value(); }

// The code of a name as kAll spells it ("K", "+-100mV"); nullopt otherwise.
constexpr std::optional<uint16_t> codeOf(std::string_view name) {
  for (const SensorType& t : kAll)
    if (t.name == name) return t.code;
  return std::nullopt;
}

// The name of a code; empty for a code the module does not know.
constexpr std::string_view nameOf(uint16_t code) {
  const auto i = indexOf(code);
  return i ? kAll[*i].name : std::string_view();
}

}  // namespace SensorTypes
