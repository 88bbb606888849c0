/*
 * Holds the texts as constexpr tables and has the compiler check them, so an incomplete table
 * stops the build instead of showing up as a blank text at run time. Status rows are tied to the
 * enum by position, exception rows carry their own code. The helpers in `detail` walk the tables,
 * and the static_asserts at the end turn their answers into build errors.
 */
#pragma once
#include <cstddef>
#include <iterator>

#include "modbus/Result.h"

// The words for every status and Modbus exception code, English and
// Chinese side by side: a row cannot be added in one language only.
namespace modbus {

struct TwoLanguages {
  const char* english;
  const char* chinese;
};

struct StatusTexts {
  Status status;
  TwoLanguages text;
};
// One row per Status, in the enum's order.
inline constexpr StatusTexts kStatusTexts[] = {
    {Status::Ok, {"ok", "正常"}},
    {Status::BadInput, {"bad input", "输入有误"}},
    {Status::NoAnswer, {"no answer", "无应答"}},
    {Status::BadCrc, {"bad CRC", "CRC 校验错误"}},
    {Status::WrongStation, {"reply from the wrong station", "应答来自其他站"}},
    {Status::WrongFunction, {"reply with the wrong function", "应答功能码不符"}},
    {Status::BadLength, {"reply of the wrong length", "应答长度不符"}},
    {Status::Exception, {"exception", "异常"}},
    {Status::PortError, {"port error", "串口错误"}},
    {Status::ReadBackDiffers, {"read-back differs", "读回不符"}},
    {Status::FileError, {"file error", "文件错误"}},
};
inline constexpr TwoLanguages kUnknownStatus = {"unknown status", "未知状态"};

struct ExceptionTexts {
  int code;
  TwoLanguages text;
};
// The codes have gaps (no 0x07 or 0x09), so a row's position says nothing about its code, and a
// row is identified by `code` alone.
inline constexpr ExceptionTexts kExceptionTexts[] = {
    {0x01, {"illegal function", "非法功能"}},
    {0x02, {"illegal data address", "非法数据地址"}},
    {0x03, {"illegal data value", "非法数据值"}},
    {0x04, {"server device failure", "从站设备故障"}},
    {0x05, {"acknowledge", "已确认"}},
    {0x06, {"server device busy", "从站设备忙"}},
    {0x08, {"memory parity error", "存储奇偶校验错误"}},
    {0x0A, {"gateway path unavailable", "网关路径不可用"}},
    {0x0B, {"gateway target device failed to respond", "网关目标设备无响应"}},
};
inline constexpr TwoLanguages kUnknownException = {"unknown", "未知"};

// The row of a status; kUnknownStatus for a value outside the enum.
const TwoLanguages& statusTexts(Status s);
const TwoLanguages& exceptionTexts(int code);

namespace detail {
constexpr bool filled(const char* s) { return s != nullptr && s[0] != '\0'; }
constexpr bool bothLanguages(const TwoLanguages& t) { return filled(t.english) && filled(t.chinese); }
// Compares each row's status with its index, which also requires the enum to count up from 0
// without gaps. Two swapped rows fail here although the size check passes.
constexpr bool statusRowsComplete() {
  for (size_t i = 0; i < std::size(kStatusTexts); ++i)
    if (kStatusTexts[i].status != static_cast<Status>(i) || !bothLanguages(kStatusTexts[i].text)) return false;
  return bothLanguages(kUnknownStatus);
}
constexpr bool exceptionRowsComplete() {
  for (const ExceptionTexts& e : kExceptionTexts)
    if (!bothLanguages(e.text)) return false;
  return bothLanguages(kUnknownException);
}
}  // namespace detail

// A Status added to the enum takes effect here only once kLastStatus names it; then the build
// fails until its row exists.
static_assert(std::size(kStatusTexts) == static_cast<size_t>(kLastStatus) + 1, "a row of words for every Status");
static_assert(detail::statusRowsComplete(), "every status, in order, has its English and its Chinese words");
static_assert(detail::exceptionRowsComplete(), "every exception code has its English and its Chinese words");

}  // namespace modbus
