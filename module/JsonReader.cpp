/*
 * Parses JSON text with the library's callback parser and stops it early when nesting passes
 * kMaxJsonDepth or a key repeats within one object. The callback keeps a stack with one Frame per
 * open container; a broken limit throws Stop, carrying the path built from that stack, and
 * parseUserJson() turns it into a JsonProblem. The other functions word a problem, a path or a
 * value as short text for messages.
 */
#include "module/JsonReader.h"

#include <set>

namespace module {

using Json = nlohmann::json;

namespace {

// At most `max` bytes, never cutting a UTF-8 sequence; "..." when cut.
std::string cut(std::string s, size_t max) {
  if (s.size() <= max) return s;
  // Three bytes are kept for the dots, so max must be at least 3. With max 40 and a two-byte
  // character starting at 36, s[37] is a continuation byte and the cut moves back to 36.
  size_t at = max - 3;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  s.resize(at);
  return s + "...";
}

// Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

// An object or list being read: its keys so far, or its elements' count.
struct Frame {
  bool object = false;
  std::set<std::string> keys;
  std::string key;  // the key whose value is being read
  size_t count = 0;
};

struct Stop {
  JsonProblem problem;
};

JsonPath pathOf(const std::vector<Frame>& stack) {
  JsonPath path;
  for (const Frame& f : stack) {
    if (f.object) path.push_back({f.key, 0});
    else path.push_back({"", f.count});
  }
  return path;
}

}  // namespace

std::optional<Json> parseUserJson(std::string_view text, JsonProblem& problem) {
  std::vector<Frame> stack;
  // A value begins: in a list it is the next element.
  const auto element = [&] {
    if (!stack.empty() && !stack.back().object) ++stack.back().count;
  };
  const auto open = [&](bool object) {
    // Counted before the depth check, so the path of a refused third element ends in place 3, not
    // 2.
    element();
    // The stack holds the containers already open: 16 may be open at once, and a 17th inside them
    // is refused.
    if (static_cast<int>(stack.size()) >= kMaxJsonDepth) throw Stop{{JsonProblem::Kind::TooDeep, pathOf(stack), object ? "object" : "array"}};
    stack.push_back(Frame{object, {}, {}, 0});
  };
  const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open(true); break;
      case Json::parse_event_t::array_start: open(false); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& f = stack.back();
        f.key = parsed.get<std::string>();
        // f.key is set before the insert, so the path ends in the repeated key, which
        // allowedText() prints.
        if (!f.keys.insert(f.key).second) throw Stop{{JsonProblem::Kind::DuplicateKey, pathOf(stack), ""}};
        break;
      }
      // This event comes for scalars; containers are counted in open(), so no element counts
      // twice.
      case Json::parse_event_t::value: element(); break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const Stop& s) {
    problem = s.problem;
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // Drops the library's bracketed id, as in "[json.exception.parse_error.101] parse error ...",
    // and keeps the words after it.
    if (const size_t at = what.find("] "); what.rfind("[json.exception", 0) == 0 && at != std::string::npos)
      what = what.substr(at + 2);
    problem = JsonProblem{JsonProblem::Kind::Syntax, {}, cut(printable(what), 160)};
  }
  return std::nullopt;
}

std::string allowedText(const JsonProblem& p) {
  switch (p.kind) {
    case JsonProblem::Kind::TooDeep: return "nested " + std::to_string(kMaxJsonDepth) + " deep at most";
    case JsonProblem::Kind::DuplicateKey: {
      const std::string key = p.path.empty() ? std::string() : cut(printable(p.path.back().key), 40);
      return "each key once in an object; \"" + key + "\" is there twice";
    }
    case JsonProblem::Kind::Syntax: break;
  }
  return "JSON text (" + p.detail + ")";
}

std::string shownValue(const JsonProblem& p) {
  switch (p.kind) {
    case JsonProblem::Kind::TooDeep: return "(" + p.detail + ")";
    case JsonProblem::Kind::DuplicateKey: return "(again)";
    case JsonProblem::Kind::Syntax: break;
  }
  return "";
}

std::string pathText(const JsonPath& path, size_t from) {
  std::string s;
  // The steps readings, place 2, value give "readings[2].value"; from = 1 gives "[2].value".
  for (size_t i = from; i < path.size(); ++i) {
    if (path[i].place > 0) {
      s += "[" + std::to_string(path[i].place) + "]";
    } else {
      if (!s.empty()) s += '.';
      s += cut(printable(path[i].key), 40);
    }
  }
  return cut(std::move(s), 200);
}

std::string shownValue(const Json* value) {
  if (!value) return "";
  if (!value->is_primitive()) return std::string("(") + value->type_name() + ")";
  // dump() keeps a string's quotes, so an empty string shows as two quotes and fieldMessage() does
  // not call it missing.
  return cut(printable(value->dump()), 60);
}

}  // namespace module
