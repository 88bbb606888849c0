#include "protocol/CommandTable.h"

#include <array>
#include <limits>

#include "codec/RegisterMap.h"
#include "codec/SensorTypes.h"
#include "protocol/Messages.h"

namespace protocol {

namespace RM = RegisterMap;
using enum Timing;
using enum Emptying;
using enum Function;
using enum ValueFrom;
using namespace std::string_view_literals;

namespace {

QString (*const kEntry)() = &Messages::ChooseEntry;
QString (*const kType)() = &Messages::ChooseType;

// Rows without checks use After: nothing changes when a typed number is refused.
// Fields a row leaves out keep the defaults of ButtonRow (nothing to empty,
// no list to check, no fixed value).
// One row a button, kept as written.
// clang-format off
const std::array<ButtonRow, 28> kButtons = {{
    {.name = "Command8", .kind = 2, .timing = Before, .field = "CH1", .emptying = Blank, .needsChannel = true,
     .function = Read, .reg = RM::kTemperatureBase, .value = Count},
    {.name = "Command9", .kind = 3, .timing = Before, .field = "Array_Rp", .emptying = Blank, .needsChannel = true,
     .function = Read, .reg = RM::kKValueBase, .value = Count},
    {.name = "B_read", .kind = 4, .timing = Before, .field = "Array_Bx", .emptying = Blank, .needsChannel = true,
     .function = Read, .reg = RM::kBValueBase, .value = Count},
    {.name = "Command2", .kind = 5, .timing = After, .field = "just1", .emptying = Blank, .needsChannel = true,
     .function = Read, .reg = RM::kOffsetBase, .value = Count},
    {.name = "Command11", .kind = 6, .timing = After, .field = "resistance", .emptying = Blank, .needsChannel = true,
     .function = Read, .reg = RM::kResistanceBase, .value = Count},
    {.name = "Command25", .kind = 8, .timing = After, .field = "NtcTemp", .emptying = EmptyText, .function = Read,
     .reg = RM::kModuleTemperature, .value = Count},
    {.name = "Command20", .kind = 9, .timing = After, .field = "fhGPRSaddr", .emptying = Blank, .function = Read,
     .reg = RM::kStationAddress, .value = Count},
    {.name = "Command7", .kind = 10, .timing = After, .field = "bt", .emptying = NoSelection, .function = Read,
     .reg = RM::kBusSpeed, .value = Count},
    {.name = "Command27", .kind = 20, .timing = After, .field = "Array_type_CH1", .emptying = NoSelection,
     .needsChannel = true, .function = Read, .reg = RM::kSensorTypeBase, .value = Count},
    {.name = "Command15", .kind = 21, .timing = After, .field = "CH_EN", .emptying = NoSelection, .needsChannel = true,
     .function = Read, .reg = RM::kEnableBase, .value = Count},
    {.name = "Command58", .kind = 30, .timing = After, .field = "random_ID", .emptying = Blank, .function = Read,
     .reg = RM::kRandomId, .value = Count},
    {.name = "Command65", .kind = 50, .timing = After, .field = "usart_stop", .emptying = NoSelection, .function = Read,
     .reg = RM::kStopBits, .value = Count},
    {.name = "Command57", .kind = 51, .timing = After, .field = "usart_PS", .emptying = NoSelection, .function = Read,
     .reg = RM::kParity, .value = Count},
    {.name = "Command59", .timing = After, .function = Write, .reg = RM::kRestart, .value = Fixed,
     .fixedValue = RM::kRestartValue},
    {.name = "Command83", .kind = 7, .timing = After, .function = Write, .reg = RM::kResetCommParams, .value = Fixed,
     .fixedValue = RM::kResetValue},
    {.name = "Command60", .timing = After, .needsList = "usart_PS", .listMessage = kEntry, .function = Write,
     .reg = RM::kParity, .value = ListIndex, .valueControl = "usart_PS"},
    {.name = "Command64", .timing = After, .needsList = "usart_stop", .listMessage = kEntry, .function = Write,
     .reg = RM::kStopBits, .value = ListIndex, .valueControl = "usart_stop"},
    {.name = "Command6", .timing = After, .needsList = "bt", .listMessage = kEntry, .function = Write,
     .reg = RM::kBusSpeed, .value = ListIndex, .valueControl = "bt"},
    {.name = "Command21", .timing = After, .function = Write, .reg = RM::kStationAddress, .value = Number,
     .valueControl = "fhGPRSaddr", .rule = NumberRule::StationAddress},
    {.name = "Command16", .timing = Before, .needsChannel = true, .needsList = "CH_EN", .listMessage = kType,
     .function = Write, .reg = RM::kEnableBase, .value = ListIndex, .valueControl = "CH_EN"},
    {.name = "Command17", .timing = Before, .needsList = "CH_EN", .listMessage = kType, .function = WriteAll,
     .reg = RM::kEnableBase, .value = TypeCode, .valueControl = "CH_EN"},
    {.name = "Command26", .timing = Before, .needsChannel = true, .needsList = "Array_type_CH1", .listMessage = kType,
     .function = Write, .reg = RM::kSensorTypeBase, .value = TypeCode, .valueControl = "Array_type_CH1"},
    {.name = "Command12", .timing = Before, .needsList = "Array_type_CH1", .listMessage = kType, .function = WriteAll,
     .reg = RM::kSensorTypeBase, .value = TypeCode, .valueControl = "Array_type_CH1"},
    {.name = "Command10", .timing = After, .needsChannel = true, .function = Write, .reg = RM::kKValueBase,
     .value = Number, .valueControl = "Array_Rp", .rule = NumberRule::Signed32},
    {.name = "Command13", .timing = After, .function = WriteAll, .reg = RM::kKValueBase, .value = Number,
     .valueControl = "Array_Rp", .rule = NumberRule::Wide16},
    {.name = "B_set", .timing = After, .needsChannel = true, .function = Write, .reg = RM::kBValueBase, .value = Number,
     .valueControl = "Array_Bx", .rule = NumberRule::Wide16},
    {.name = "Command14", .timing = After, .function = WriteAll, .reg = RM::kBValueBase, .value = Number,
     .valueControl = "Array_Bx", .rule = NumberRule::Wide16},
    {.name = "Command3", .timing = After, .needsChannel = true, .function = Write, .reg = RM::kOffsetBase,
     .value = Number, .valueControl = "just1", .rule = NumberRule::Offset},
}};
// clang-format on

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

}  // namespace

std::span<const ButtonRow> ButtonTable() { return kButtons; }

const ButtonRow* FindButton(std::string_view name) {
  for (const ButtonRow& row : kButtons)
    if (row.name == name) return &row;
  return nullptr;
}

NumberLimits LimitsOf(NumberRule rule) {
  switch (rule) {
    case NumberRule::Offset:
      return {-32768, 32767, 10.0, QStringLiteral("-3276.8~3276.7")};
    case NumberRule::Wide16:
      return {-32768, 65535, 1.0, QStringLiteral("-32768~65535")};
    case NumberRule::Signed32:
    case NumberRule::StationAddress:
    case NumberRule::None:
      break;
  }
  return {kInt32Min, kInt32Max, 1.0, QStringLiteral("-2147483648~2147483647")};
}

QString FieldLabel(std::string_view control) {
  if (control == "Slaveaddr") return QStringLiteral("站地址");
  if (control == "fhGPRSaddr") return QStringLiteral("站地址设置");
  if (control == "Array_Rp") return QStringLiteral("K值");
  if (control == "Array_Bx") return QStringLiteral("B值");
  if (control == "just1") return QStringLiteral("偏移值");
  return QString::fromUtf8(control.data(), static_cast<qsizetype>(control.size()));
}

uint16_t EncodeValue(NumberRule rule, int64_t v) {
  if (rule == NumberRule::StationAddress) {
    // Quotient and remainder truncate toward zero, so a negative v gives
    // each byte its own two's complement (-1 gives 00 FF).
    const auto hi = static_cast<uint8_t>(v / 256);
    const auto lo = static_cast<uint8_t>(v % 256);
    return static_cast<uint16_t>(hi << 8 | lo);
  }
  return static_cast<uint16_t>(v);
}

void ListIndex_to_type(uint8_t intype, uint8_t& outData) {
  if (intype < SensorTypes::kAll.size()) outData = static_cast<uint8_t>(SensorTypes::kAll[intype].code);
}

bool type_to_ListIndex(uint8_t intype, uint8_t& outData) {
  const auto i = SensorTypes::indexOf(intype);
  if (i) outData = static_cast<uint8_t>(*i);
  return i.has_value();
}

}  // namespace protocol
