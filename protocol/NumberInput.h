#pragma once
#include <QString>
#include <cstdint>
#include <optional>

// Numbers typed into the value boxes.
namespace protocol {

// Plain decimal: optional sign, digits with an optional fraction (".5" and
// "5." too), blanks around it allowed. No exponent, hex, inf, nan, digit
// group separators or full-width digits; at most 64 characters after the
// blanks. Returns nothing when the text is not such a number.
std::optional<double> ParseDecimal(const QString& text);

// ParseDecimal, times `scale`, rounded half to even, and within lo..hi.
std::optional<int64_t> ParseRounded(const QString& text, double scale, int64_t lo, int64_t hi);

}  // namespace protocol
