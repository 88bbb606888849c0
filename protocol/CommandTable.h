#pragma once
#include <QString>
#include <cstdint>
#include <span>
#include <string_view>

// The read and set buttons of the main window as data: one row a button, run
// by the one handler RequestCycle::PressButton.
namespace protocol {

// When a button sets RequestKind and empties its field, relative to its checks.
enum class Timing {
  Before,  // before the checks: both stand even when a check stops the request
  After,   // only once every check has passed
};

enum class Emptying { Nothing, Blank, EmptyText, NoSelection };

enum class Function : uint8_t { Read = 0x03, Write = 0x06, WriteAll = 0x10 };

// Where the 16-bit value of a write comes from.
enum class ValueFrom {
  Count,      // a read: register count 1
  ListIndex,  // the selection index of `valueControl`
  TypeCode,   // ListIndex_to_type of the selection index of `valueControl`
  Fixed,      // `fixedValue`
  Number,     // the text of `valueControl` converted by `rule`
};

// Conversions of typed numbers (all round half to even).
enum class NumberRule {
  None,
  Offset,          // x10, -32768..32767, two's complement
  Signed32,        // signed 32-bit, low 16 bits sent
  Wide16,          // -32768..65535, low 16 bits sent
  StationAddress,  // signed 32-bit v: low 8 bits of v/256 and of v%256
};

struct ButtonRow {
  std::string_view name;
  int32_t kind = 0;  // RequestKind; 0 for the writes
  Timing timing;
  std::string_view field = {};  // emptied by `emptying`
  Emptying emptying = Emptying::Nothing;
  bool needsChannel = false;        // "请先选择通道"; the register is base + channel
  std::string_view needsList = {};  // a list that must have a selection (after the channel)
  QString (*listMessage)() = nullptr;
  Function function;
  uint16_t reg;
  ValueFrom value;
  std::string_view valueControl = {};
  NumberRule rule = NumberRule::None;
  uint16_t fixedValue = 0;
};

std::span<const ButtonRow> ButtonTable();
const ButtonRow* FindButton(std::string_view name);

// A box holding a number: its name for messages, with the accepted range.
struct NumberLimits {
  int64_t lo, hi;
  double scale;
  QString rangeText;
};
NumberLimits LimitsOf(NumberRule rule);
QString FieldLabel(std::string_view control);
// The 16-bit register value that `rule` makes of the converted number.
uint16_t EncodeValue(NumberRule rule, int64_t v);

// The station byte's box, converted like a signed 32-bit value.
inline constexpr std::string_view kStationBox = "Slaveaddr";

// Sensor-type list index 0..14 to the device code; other indexes leave outData.
void ListIndex_to_type(uint8_t intype, uint8_t& outData);
// Device code to list index; false (outData unchanged) for an unknown code.
bool type_to_ListIndex(uint8_t intype, uint8_t& outData);

}  // namespace protocol
