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

constexpr auto kNoList = ""sv;
QString (*const kNoMessage)() = nullptr;
QString (*const kEntry)() = &Messages::ChooseEntry;
QString (*const kType)() = &Messages::ChooseType;

// Rows without checks use After: nothing changes when a typed number is refused.
const std::array<ButtonRow, 28> kButtons = {{
    // name, kind, timing, field, emptying, channel, list, message, function, register, value...
    {"Command8", 2, Before, "CH1", Blank, true, kNoList, kNoMessage, Read, RM::kTemperatureBase, Count, {}, NumberRule::None, 0},
    {"Command9", 3, Before, "Array_Rp", Blank, true, kNoList, kNoMessage, Read, RM::kKValueBase, Count, {}, NumberRule::None, 0},
    {"B_read", 4, Before, "Array_Bx", Blank, true, kNoList, kNoMessage, Read, RM::kBValueBase, Count, {}, NumberRule::None, 0},
    {"Command2", 5, After, "just1", Blank, true, kNoList, kNoMessage, Read, RM::kOffsetBase, Count, {}, NumberRule::None, 0},
    {"Command11", 6, After, "resistance", Blank, true, kNoList, kNoMessage, Read, RM::kResistanceBase, Count, {}, NumberRule::None, 0},
    {"Command25", 8, After, "NtcTemp", EmptyText, false, kNoList, kNoMessage, Read, RM::kModuleTemperature, Count, {}, NumberRule::None, 0},
    {"Command20", 9, After, "fhGPRSaddr", Blank, false, kNoList, kNoMessage, Read, RM::kStationAddress, Count, {}, NumberRule::None, 0},
    {"Command7", 10, After, "bt", NoSelection, false, kNoList, kNoMessage, Read, RM::kBusSpeed, Count, {}, NumberRule::None, 0},
    {"Command27", 20, After, "Array_type_CH1", NoSelection, true, kNoList, kNoMessage, Read, RM::kSensorTypeBase, Count, {}, NumberRule::None, 0},
    {"Command15", 21, After, "CH_EN", NoSelection, true, kNoList, kNoMessage, Read, RM::kEnableBase, Count, {}, NumberRule::None, 0},
    {"Command58", 30, After, "random_ID", Blank, false, kNoList, kNoMessage, Read, RM::kRandomId, Count, {}, NumberRule::None, 0},
    {"Command65", 50, After, "usart_stop", NoSelection, false, kNoList, kNoMessage, Read, RM::kStopBits, Count, {}, NumberRule::None, 0},
    {"Command57", 51, After, "usart_PS", NoSelection, false, kNoList, kNoMessage, Read, RM::kParity, Count, {}, NumberRule::None, 0},
    {"Command59", 0, After, {}, Nothing, false, kNoList, kNoMessage, Write, RM::kRestart, Fixed, {}, NumberRule::None, RM::kRestartValue},
    {"Command83", 7, After, {}, Nothing, false, kNoList, kNoMessage, Write, RM::kResetCommParams, Fixed, {}, NumberRule::None, RM::kResetValue},
    {"Command60", 0, After, {}, Nothing, false, "usart_PS", kEntry, Write, RM::kParity, ListIndex, "usart_PS", NumberRule::None, 0},
    {"Command64", 0, After, {}, Nothing, false, "usart_stop", kEntry, Write, RM::kStopBits, ListIndex, "usart_stop", NumberRule::None, 0},
    {"Command6", 0, After, {}, Nothing, false, "bt", kEntry, Write, RM::kBusSpeed, ListIndex, "bt", NumberRule::None, 0},
    {"Command21", 0, After, {}, Nothing, false, kNoList, kNoMessage, Write, RM::kStationAddress, Number, "fhGPRSaddr", NumberRule::StationAddress, 0},
    {"Command16", 0, Before, {}, Nothing, true, "CH_EN", kType, Write, RM::kEnableBase, ListIndex, "CH_EN", NumberRule::None, 0},
    {"Command17", 0, Before, {}, Nothing, false, "CH_EN", kType, WriteAll, RM::kEnableBase, TypeCode, "CH_EN", NumberRule::None, 0},
    {"Command26", 0, Before, {}, Nothing, true, "Array_type_CH1", kType, Write, RM::kSensorTypeBase, TypeCode, "Array_type_CH1", NumberRule::None, 0},
    {"Command12", 0, Before, {}, Nothing, false, "Array_type_CH1", kType, WriteAll, RM::kSensorTypeBase, TypeCode, "Array_type_CH1", NumberRule::None, 0},
    {"Command10", 0, After, {}, Nothing, true, kNoList, kNoMessage, Write, RM::kKValueBase, Number, "Array_Rp", NumberRule::Signed32, 0},
    {"Command13", 0, After, {}, Nothing, false, kNoList, kNoMessage, WriteAll, RM::kKValueBase, Number, "Array_Rp", NumberRule::Wide16, 0},
    {"B_set", 0, After, {}, Nothing, true, kNoList, kNoMessage, Write, RM::kBValueBase, Number, "Array_Bx", NumberRule::Wide16, 0},
    {"Command14", 0, After, {}, Nothing, false, kNoList, kNoMessage, WriteAll, RM::kBValueBase, Number, "Array_Bx", NumberRule::Wide16, 0},
    {"Command3", 0, After, {}, Nothing, true, kNoList, kNoMessage, Write, RM::kOffsetBase, Number, "just1", NumberRule::Offset, 0},
}};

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
