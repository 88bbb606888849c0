#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "texts/Language.h"

// The catalogue: every text the user reads from qv64k-cli and its reports,
// English and Chinese side by side in one table (Entries.h). A text is named
// by its English words; the compiler refuses one that the table lacks, so no
// text can exist in one language only. Values go in as %1, %2 ... (%% is a
// percent sign); a translation may put them in another order.
namespace texts {

struct Entry {
  const char* en;
  const char* zh;
};

}  // namespace texts

#include "texts/Entries.h"

namespace texts {

// constexpr, not consteval: clang 14 emits calls to these from the
// constructor's body in some initialisers, and they must then link.
namespace detail {
constexpr bool same(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}
}  // namespace detail

// A text of the catalogue, found by its English words when the program is
// compiled.
class Msg {
 public:
  // Not explicit: a call takes the English words as they are, say(lang, "...").
  consteval Msg(const char* english) : index_(find(english)) {}
  size_t index() const { return index_; }
  const Entry& entry() const { return kEntries[index_]; }
  const char* in(Language l) const { return l == Language::Chinese ? entry().zh : entry().en; }

 private:
  static constexpr size_t find(const char* english) {
    for (size_t i = 0; i < std::size(kEntries); ++i)
      if (detail::same(kEntries[i].en, english)) return i;
    throw "this text is not in texts/Entries.h: add it with its Chinese";
  }
  size_t index_;
};

// The whole table, for the checks that every text has both languages.
std::span<const Entry> entries();

// `pattern` with %1..%9 replaced by args[0..8] and %% by %. A placeholder
// without its value stays as it is.
std::string format(std::string_view pattern, std::span<const std::string> args);

inline std::string arg(const std::string& s) { return s; }
inline std::string arg(std::string_view s) { return std::string(s); }
inline std::string arg(const char* s) { return s; }
template <class N>
  requires std::is_integral_v<N>
std::string arg(N n) {
  return std::to_string(n);
}

// Words made in both languages at once, from the same values: for results
// that keep their words beside their facts (a check's detail), said later
// in the language asked.
struct Both {
  std::string en, zh;
  const std::string& in(Language l) const { return l == Language::Chinese ? zh : en; }
  bool empty() const { return en.empty() && zh.empty(); }
};

template <class T>
std::string argIn(Language, const T& v) {
  return arg(v);
}
inline std::string argIn(Language l, const Both& b) { return b.in(l); }

// The text in `l` with its values.
template <class... A>
std::string say(Language l, Msg m, const A&... values) {
  const std::array<std::string, sizeof...(A)> args{argIn(l, values)...};
  return format(m.in(l), args);
}

template <class... A>
Both both(Msg m, const A&... values) {
  return {say(Language::English, m, values...), say(Language::Chinese, m, values...)};
}

// `list` and `item` as one list ("a; b"); `item` alone when the list is empty.
Both appended(const Both& list, const Both& item);

}  // namespace texts
