#pragma once
#include "texts/Catalogue.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Numbers and lists typed on the command line. Numbers follow the window's
// boxes: plain decimal, taken to the nearest integer with a half going to the
// even neighbour, so a value means the same in both tools.
namespace cli {

// Optional sign, digits with an optional fraction (".5", "5."), blanks
// around; no exponent, hex, inf or nan; at most 64 characters.
std::optional<double> parseDecimal(std::string_view text);
// parseDecimal times `scale`, rounded half to even, within lo..hi.
std::optional<int64_t> parseRounded(std::string_view text, double scale, int64_t lo, int64_t hi);
// Digits only (an optional leading '-', blanks around), within lo..hi.
std::optional<int64_t> parseInteger(std::string_view text, int64_t lo, int64_t hi);

// "1,3,7-9": numbers and ascending ranges within lo..hi, in the order given,
// each once. nullopt with `error` set ("7-x: ...") when a part is bad.
std::optional<std::vector<int>> parseNumberList(std::string_view text, int lo, int hi, std::string& error,
                                                texts::Language lang = texts::Language::English);

// A word typed in any case (all, on, odd, ...), in lower case.
std::string lower(std::string s);

}  // namespace cli
