#include "protocol/NumberInput.h"

#include <charconv>
#include <cmath>
#include <string>

namespace protocol {

namespace {
constexpr qsizetype kMaxChars = 64;
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }
}  // namespace

std::optional<double> ParseDecimal(const QString& text) {
  qsizetype b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  if (e - b == 0 || e - b > kMaxChars) return std::nullopt;

  std::string s;
  s.reserve(static_cast<size_t>(e - b));
  qsizetype i = b;
  if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')) {
    if (text[i] == QLatin1Char('-')) s.push_back('-');
    ++i;
  }
  int digits = 0;
  bool point = false;
  for (; i < e; ++i) {
    const char16_t c = text[i].unicode();
    if (c >= u'0' && c <= u'9') {
      s.push_back(static_cast<char>(c));
      ++digits;
    } else if (c == u'.' && !point) {
      s.push_back('.');
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;

  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseRounded(const QString& text, double scale, int64_t lo, int64_t hi) {
  const std::optional<double> v = ParseDecimal(text);
  if (!v) return std::nullopt;
  const double r = std::nearbyint(*v * scale);
  // Compare as doubles first: casting an out-of-range double is undefined.
  if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace protocol
