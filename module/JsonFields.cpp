/*
 * Takes fields out of a parsed JSON value and checks their type and range, so a caller either gets
 * a usable value or leaves by a thrown FieldRefused. The lookups hand back pointers or references
 * into the caller's JSON, which must outlive them. Each refusal here goes through fail(), which
 * stores the value as display text, and fieldMessage() turns the caught struct into one line.
 */
#include "module/JsonFields.h"

#include "module/JsonReader.h"

namespace module {

std::string fieldMessage(const std::string& where, const FieldRefused& r, const std::string& whole) {
  std::string s = where + (r.field.empty() ? whole : r.field);
  if (!r.value.empty()) s += " = " + r.value;
  else if (!r.field.empty()) s += " missing";
  s += "; allowed: " + r.allowed;
  // onlyKeys() puts the user's own key into the field unescaped, and a line break in it would
  // split the message.
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

void JsonFields::fail(std::string field, const Json* value, std::string allowed) const {
  throw FieldRefused{std::move(field), shownValue(value), std::move(allowed)};
}

const JsonFields::Json* JsonFields::find(const Json& obj, const char* key) const {
  // On a value that is no object the library's find() gives end(), so the key counts as absent.
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const JsonFields::Json* JsonFields::given(const Json& obj, const char* key) const {
  const Json* v = find(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

const JsonFields::Json& JsonFields::need(const Json& obj, const std::string& prefix, const char* key,
                                         const std::string& allowed) const {
  // With IsValue a null comes back as found, and a typed check after it refuses it showing "null";
  // with IsMissing it is reported as missing.
  const Json* v = null_ == Null::IsMissing ? given(obj, key) : find(obj, key);
  if (!v) fail(prefix + key, nullptr, allowed);
  return *v;
}

void JsonFields::object(const Json& v, const std::string& field) const {
  if (!v.is_object()) fail(field, &v, "an object");
}

int64_t JsonFields::integer(const Json& v, const std::string& field, int64_t lo, int64_t hi) const {
  const std::string allowed = "an integer " + std::to_string(lo) + ".." + std::to_string(hi);
  // Holds for signed and unsigned storage alike; 3.0 is a float to the parser and is refused.
  if (!v.is_number_integer()) fail(field, &v, allowed);
  // Past int64 only as unsigned: compared as such, never cast.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi)) fail(field, &v, allowed);
  const int64_t i = v.get<int64_t>();
  if (i < lo || i > hi) fail(field, &v, allowed);
  return i;
}

std::string JsonFields::text(const Json& v, const std::string& field) const {
  // The type is tested first: get<std::string>() on anything else throws the library's exception,
  // not a FieldRefused.
  if (!v.is_string() || v.get<std::string>().empty()) fail(field, &v, "a text, not empty");
  return v.get<std::string>();
}

bool JsonFields::boolean(const Json& v, const std::string& field) const {
  if (!v.is_boolean()) fail(field, &v, "true or false");
  return v.get<bool>();
}

void JsonFields::onlyKeys(const Json& obj, const std::string& prefix, std::initializer_list<const char*> known) const {
  // Call object() first: on a scalar or a filled list it.key() throws the library's own exception.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    std::string names;
    for (const char* k : known) {
      ok = ok || it.key() == k;
      names += (names.empty() ? "" : ", ") + std::string(k);
    }
    if (!ok) fail(prefix + it.key(), &it.value(), "no such key; known: " + names);
  }
}

}  // namespace module
