#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// JSON that a user hands in (configuration, plan, calibration record), parsed
// under the limits all of them share: nesting kMaxJsonDepth deep at most, each
// key once in an object (the parser would keep the last one without a word).
// Messages show scalars only, cut to a line: formatting a nested value takes
// as deep a recursion as the value is deep.
namespace module {

inline constexpr int kMaxJsonDepth = 16;

// One step of a place in a JSON text: a key, or a list's place counted from 1.
struct JsonStep {
  std::string key;
  size_t place = 0;  // > 0 for a list's element
};
using JsonPath = std::vector<JsonStep>;

struct JsonProblem {
  enum class Kind { Syntax, TooDeep, DuplicateKey } kind = Kind::Syntax;
  JsonPath path;       // the value where it was found (a duplicate: its key last)
  std::string detail;  // Syntax: the parser's words, cut to a line; TooDeep: "array" or "object"
};

// nullopt with `problem` set when the text breaks a limit or is no JSON.
std::optional<nlohmann::json> parseUserJson(std::string_view text, JsonProblem& problem);

// What a JsonProblem allows: "nested 16 deep at most", "each key once in an
// object; \"checks\" is there twice", "JSON text (...)".
std::string allowedText(const JsonProblem& p);

// The value a message shows for it: "(array)" or "(object)" for the value
// nested too deep, "(again)" for a key's second value, "" for a syntax error.
std::string shownValue(const JsonProblem& p);

// "checks.ranges.3", "readings_before[2]": the steps from `from` on; keys
// cut to a few dozen characters, control characters as '?'.
std::string pathText(const JsonPath& path, size_t from = 0);

// A value as a message shows it: a scalar's JSON text cut to 60 characters,
// "(object)" or "(array)" for a container, "" for none.
std::string shownValue(const nlohmann::json* value);

}  // namespace module
