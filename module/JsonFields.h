#pragma once
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

// The checks that the readers of the files a user hands in (plan, service
// config, alarm file) share. A value that does not fit is refused with a
// FieldRefused: its field, the value as a message shows it (scalars only) and
// what is allowed; each reader catches it where it knows the file.
namespace module {

struct FieldRefused {
  std::string field;    // "" for the text as a whole
  std::string value;    // shownValue(): "" when the field is missing
  std::string allowed;
};

// "<where><field> = <value>; allowed: <allowed>" on one line; "<field>
// missing" without a value; `whole` stands for an empty field.
std::string fieldMessage(const std::string& where, const FieldRefused& r, const std::string& whole);

class JsonFields {
 public:
  using Json = nlohmann::json;
  // Whether a key whose value is null counts as missing for need().
  enum class Null { IsValue, IsMissing };

  explicit JsonFields(Null null = Null::IsValue) : null_(null) {}

  [[noreturn]] void fail(std::string field, const Json* value, std::string allowed) const;

  const Json* find(const Json& obj, const char* key) const;
  // A key that is there and not null.
  const Json* given(const Json& obj, const char* key) const;
  const Json& need(const Json& obj, const std::string& prefix, const char* key, const std::string& allowed) const;

  void object(const Json& v, const std::string& field) const;
  int64_t integer(const Json& v, const std::string& field, int64_t lo, int64_t hi) const;
  // Not empty.
  std::string text(const Json& v, const std::string& field) const;
  bool boolean(const Json& v, const std::string& field) const;
  // Only the keys of `known`: a misspelt key would be ignored without a word.
  void onlyKeys(const Json& obj, const std::string& prefix, std::initializer_list<const char*> known) const;

 private:
  Null null_;
};

}  // namespace module
