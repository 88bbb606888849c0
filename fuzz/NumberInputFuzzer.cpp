// Numbers typed into the value boxes (ParseDecimal, ParseRounded), checked
// against a plain reading of the rule: blanks around an optional sign and
// decimal digits with at most one point, nothing else. The input is taken as
// UTF-16, so full-width digits, other blanks and lone surrogates come by too.
#include <QCoreApplication>
#include <QString>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "protocol/NumberInput.h"

namespace {

std::optional<double> reference(const QString& text) {
  qsizetype b = 0, e = text.size();
  auto blank = [&](qsizetype i) { return text[i] == u' ' || text[i] == u'\t'; };
  while (b < e && blank(b)) ++b;
  while (e > b && blank(e - 1)) --e;
  if (e == b || e - b > 64) return std::nullopt;
  std::string s;
  int digits = 0, points = 0;
  for (qsizetype i = b; i < e; ++i) {
    const char16_t c = text[i].unicode();
    if (i == b && (c == u'+' || c == u'-')) {
      s.push_back(static_cast<char>(c));
    } else if (c >= u'0' && c <= u'9') {
      s.push_back(static_cast<char>(c));
      ++digits;
    } else if (c == u'.') {
      s.push_back('.');
      if (++points > 1) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  const double v = std::strtod(s.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  std::setlocale(LC_ALL, "C");  // strtod reads a point
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Byte 0 picks the range and scale of one of the boxes.
  struct Rule { double scale; int64_t lo, hi; };
  static const Rule rules[] = {{10.0, -32768, 32767}, {1.0, -32768, 65535},
                               {1.0, INT32_MIN, INT32_MAX}, {1.0, 0, 0}};
  const Rule& r = rules[data[0] % 4];
  const QString text = (data[0] & 0x80)
      ? QString(reinterpret_cast<const QChar*>(data + 1), static_cast<qsizetype>((size - 1) / 2))
      : QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

  const auto got = protocol::ParseDecimal(text);
  const auto want = reference(text);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) FUZZ_CHECK(*got == *want || (*got == 0 && *want == 0));

  const auto rounded = protocol::ParseRounded(text, r.scale, r.lo, r.hi);
  if (!got) {
    FUZZ_CHECK(!rounded);
    return 0;
  }
  const double n = std::nearbyint(*got * r.scale);
  const bool inRange = n >= static_cast<double>(r.lo) && n <= static_cast<double>(r.hi);
  FUZZ_CHECK(rounded.has_value() == inRange);
  if (rounded) FUZZ_CHECK(static_cast<double>(*rounded) == n);
  return 0;
}
