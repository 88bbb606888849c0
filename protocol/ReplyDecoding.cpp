#include "protocol/ReplyDecoding.h"

#include <array>
#include <cstdlib>

namespace protocol {

namespace {
using enum Shown;
const std::array<DecodeRow, 14> kDecodings = {{
    {2, Temperature, "CH1"},
    {3, Unsigned, "Array_Rp"},
    {4, Unsigned, "Array_Bx"},
    {5, Tenths, "just1"},
    {6, Unsigned, "resistance"},
    {7, ResetEcho, {}},
    {8, Temperature, "NtcTemp"},
    {9, Unsigned, "fhGPRSaddr"},
    {10, ListIndex, "bt"},
    {20, TypeListIndex, "Array_type_CH1"},
    {21, TypeListIndex, "CH_EN"},
    {30, Unsigned, "random_ID"},
    {50, ListIndex, "usart_stop"},
    {51, ListIndex, "usart_PS"},
}};
}  // namespace

const DecodeRow* FindDecoding(int32_t kind) {
  for (const DecodeRow& row : kDecodings)
    if (row.kind == kind) return &row;
  return nullptr;
}

void byte_to_Integer(float& Nums, uint8_t a, uint8_t B) {
  int x = a * 256 + B;
  if (x > 32767) x -= 65536;
  Nums = static_cast<float>(x);
}

QString TenthsText(int value) {
  const int magnitude = std::abs(value);
  QString text = value < 0 ? QStringLiteral("-") : QString();
  text += QString::number(magnitude / 10);
  if (magnitude % 10 != 0) text += QLatin1Char('.') + QString::number(magnitude % 10);
  return text;
}

int BytesNeeded(Shown shown) { return shown == ResetEcho ? 6 : 5; }

}  // namespace protocol
