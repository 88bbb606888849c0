/*
 * Looks up the English and Chinese words for statuses and exception codes, with a fallback for
 * unknown values, and builds the one-line English error text from them.
 */
#include "modbus/Result.h"

#include <cstdio>
#include <iterator>

#include "modbus/ErrorTexts.h"

namespace modbus {

const TwoLanguages& statusTexts(Status s) {
  const auto i = static_cast<size_t>(s);
  // The status itself is the index, so kStatusTexts must keep the enum's order.
  return i < std::size(kStatusTexts) ? kStatusTexts[i].text : kUnknownStatus;
}

const TwoLanguages& exceptionTexts(int code) {
  for (const ExceptionTexts& e : kExceptionTexts)
    if (e.code == code) return e.text;
  return kUnknownException;
}

const char* statusText(Status s) { return statusTexts(s).english; }
const char* exceptionText(int code) { return exceptionTexts(code).english; }
const char* statusTextChinese(Status s) { return statusTexts(s).chinese; }
const char* exceptionTextChinese(int code) { return exceptionTexts(code).chinese; }

std::string describe(const Error& e) {
  std::string out = statusText(e.status);
  if (e.status == Status::Exception) {
    char code[8];
    // The mask keeps the code to two hex digits, which fit the buffer.
    std::snprintf(code, sizeof code, "%02X", e.exceptionCode & 0xFF);
    out += std::string(" ") + code + " (" + exceptionText(e.exceptionCode) + ")";
  }
  if (!e.doing.empty()) out += " " + e.doing;
  if (!e.message.empty()) {
    out += ": ";
    // A CR LF pair becomes two spaces.
    for (char c : e.message) out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

}  // namespace modbus
