#pragma once
#include <QString>
#include <cstdint>
#include <string_view>

// How a reply is shown, by the RequestKind of the request it answers.
namespace protocol {

enum class Shown {
  Temperature,    // signed tenths; the fault value shows "错误"
  Tenths,         // signed tenths, no fault test
  Unsigned,       // bytes 3 and 4, 0..65535
  ListIndex,      // byte 4 as the selection index
  TypeListIndex,  // type_to_ListIndex of byte 4 as the selection index
  ResetEcho,      // bytes 4 and 5 equal to the reset value: "复位成功"
};

struct DecodeRow {
  int32_t kind;
  Shown shown;
  std::string_view target;  // a control; none for ResetEcho
};

// The row for `kind`; nullptr for 0 and kinds that decode nothing.
const DecodeRow* FindDecoding(int32_t kind);

// a high byte, B low byte: the signed 16-bit value in Nums.
void byte_to_Integer(float& Nums, uint8_t a, uint8_t B);
// A signed value in tenths as the shortest decimal text: 235 "23.5", 230 "23".
QString TenthsText(int value);

// Bytes a reply must hold for `shown` to be read.
int BytesNeeded(Shown shown);

}  // namespace protocol
