/*
 * Turns what the user typed into numbers and lower-case words. Bad input comes back as nullopt
 * rather than as a clamped value, and only the list parser words the error itself. parseRounded
 * builds on parseDecimal, and parseNumberList on parseInteger, so blanks and tabs around a number
 * are allowed throughout.
 */
#include "cli/TextInput.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "codec/TextNumbers.h"

namespace cli {

namespace {

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  std::string_view t = trimmed(text);
  if (t.empty() || t.size() > 64) return std::nullopt;
  size_t i = 0;
  if (t[0] == '+' || t[0] == '-') ++i;
  size_t digits = 0;
  bool point = false;
  for (size_t j = i; j < t.size(); ++j) {
    if (isDigit(t[j])) ++digits;
    else if (t[j] == '.' && !point) point = true;
    else return std::nullopt;
  }
  // Refuses a lone sign or point, so s below is never empty when front() and back() are read.
  if (digits == 0) return std::nullopt;
  // from_chars takes no '+' and no bare trailing point; it is locale-free.
  std::string s(t.substr(t[0] == '+' ? 1 : 0));
  if (s.back() == '.') s.pop_back();
  // Fills in the zero left out before the point: "-.5" becomes "-0.5", and ".5" becomes "0.5".
  if (s.rfind("-.", 0) == 0) s.insert(1, "0");
  if (s.front() == '.') s.insert(0, "0");
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> parseRounded(std::string_view text, double scale, int64_t lo, int64_t hi) {
  const auto v = parseDecimal(text);
  if (!v) return std::nullopt;
  // Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2.
  const double r = std::nearbyint(*v * scale);  // default rounding: half to even
  // Compared as double before the cast, because casting a value outside int64_t is undefined.
  if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::optional<int64_t> parseInteger(std::string_view text, int64_t lo, int64_t hi) {
  return TextNumbers::parseInteger(trimmed(text), lo, hi);
}

std::optional<std::vector<int>> parseNumberList(std::string_view text, int lo, int hi, std::string& error,
                                                texts::Language lang) {
  std::vector<int> out;
  const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
  if (trimmed(text).empty()) {
    error = texts::say(lang, "an empty list: numbers %1 like 1,3,7-9", range);
    return std::nullopt;
  }
  size_t pos = 0;
  // The <= gives the empty part after a trailing comma a pass of its own, so it is checked like
  // any other part.
  while (pos <= text.size()) {
    const size_t comma = text.find(',', pos);
    const std::string_view part = trimmed(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos));
    // Searched from the second character, so a leading minus is read as a sign and not as a range.
    const size_t dash = part.find('-', 1);
    std::optional<int64_t> a, b;
    if (dash == std::string_view::npos) {
      a = b = parseInteger(part, lo, hi);
    } else {
      a = parseInteger(part.substr(0, dash), lo, hi);
      b = parseInteger(part.substr(dash + 1), lo, hi);
    }
    if (!a || !b || *a > *b) {
      error = texts::say(lang, "\"%1\": numbers %2 or ascending ranges like 7-9", part, range);
      return std::nullopt;
    }
    // Repeats are dropped and the first place kept: 3,1-4 gives 3, 1, 2, 4.
    for (int64_t v = *a; v <= *b; ++v)
      if (std::find(out.begin(), out.end(), static_cast<int>(v)) == out.end()) out.push_back(static_cast<int>(v));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace cli
