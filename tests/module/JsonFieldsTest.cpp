/*
 * Checks how JSON values are accepted or refused by JsonFields, and how a refusal reads as a
 * message. The checks signal a bad value by throwing FieldRefused, so the tests run them through
 * refusal(), which turns the throw into an optional they can inspect. The tests are mostly tables:
 * a row with a null expectation must be taken, and the others must give back the exact field,
 * shown value and allowed text. The last test needs no check to run, since it builds its refusals
 * by hand.
 */
#include "module/JsonFields.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using module::FieldRefused;
using module::JsonFields;
using Json = nlohmann::json;

// The refusal a check makes, or nullopt when it takes the value.
std::optional<FieldRefused> refusal(const std::function<void()>& check) {
  try {
    check();
  } catch (const FieldRefused& r) {
    // Copied out, so it outlives the handler. An exception of another type is not caught here and
    // fails the test that called.
    return r;
  }
  return std::nullopt;
}

TEST(JsonFields, IntegerTakesItsRangeAndRefusesTheRestAsShown) {
  struct Case {
    const char* json;
    int64_t lo, hi;
    const char* shown;  // nullptr: taken
  };
  // Both ends of a range are taken. 18446744073709551615 is 2^64-1; cast to int64_t it would be
  // -1, which lies inside INT64_MIN..INT64_MAX, so the row with the full range catches a check
  // that casts before it compares. 1.0 is refused although 1 is in range, because it was written
  // as a fraction.
  const Case cases[] = {
      {"1", 1, 2, nullptr},
      {"2", 1, 2, nullptr},
      {"-5", -5, 0, nullptr},
      {"9223372036854775807", 0, INT64_MAX, nullptr},
      {"0", 1, 2, "0"},
      {"3", 1, 2, "3"},
      {"-1", 0, 65535, "-1"},
      {"18446744073709551615", 0, 65535, "18446744073709551615"},
      {"18446744073709551615", INT64_MIN, INT64_MAX, "18446744073709551615"},
      {"1.0", 1, 2, "1.0"},
      {"\"1\"", 1, 2, "\"1\""},
      {"true", 0, 1, "true"},
      {"[1]", 1, 2, "(array)"},
  };
  const JsonFields f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json v = Json::parse(c.json);
    int64_t got = 0;
    const auto r = refusal([&] { got = f.integer(v, "a.b", c.lo, c.hi); });
    if (!c.shown) {
      ASSERT_FALSE(r) << r->value;
      EXPECT_EQ(got, v.get<int64_t>());
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field, "a.b");
    EXPECT_EQ(r->value, c.shown);
    EXPECT_EQ(r->allowed, "an integer " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
  }
}

TEST(JsonFields, NeedFollowsWhetherNullCountsAsAValue) {
  const Json obj = Json::parse(R"({"n": null, "x": 3})");
  const JsonFields asValue(JsonFields::Null::IsValue), asMissing(JsonFields::Null::IsMissing);
  EXPECT_TRUE(asValue.need(obj, "p.", "n", "any").is_null());
  EXPECT_EQ(asMissing.need(obj, "p.", "x", "any"), 3);
  // An absent key is refused under both null settings; only a key that is present with null tells
  // them apart.
  for (const JsonFields* f : {&asValue, &asMissing}) {
    const auto r = refusal([&] { f->need(obj, "p.", "gone", "a thing"); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field, "p.gone");
    EXPECT_EQ(r->value, "");
    EXPECT_EQ(r->allowed, "a thing");
  }
  const auto r = refusal([&] { asMissing.need(obj, "p.", "n", "a thing"); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->field, "p.n");
  EXPECT_EQ(r->value, "");
  // given() yields nullptr for a null even where null counts as a value, while find() still points
  // at it.
  EXPECT_EQ(asValue.given(obj, "n"), nullptr);
  EXPECT_NE(asValue.find(obj, "n"), nullptr);
}

TEST(JsonFields, ScalarChecksAndUnknownKeys) {
  const JsonFields f;
  struct Case {
    std::function<void()> check;
    const char* field;
    const char* shown;
    const char* allowed;  // nullptr: taken
  };
  // Serves both onlyKeys rows: the first list lacks "porn", so that key is refused with its value
  // 2; the second knows both keys, in another order, and takes the object.
  const Json obj = Json::parse(R"({"port": 1, "porn": 2})");
  const Case cases[] = {
      {[&] { f.text(Json("x"), "t"); }, "t", "", nullptr},
      {[&] { f.text(Json(""), "t"); }, "t", "\"\"", "a text, not empty"},
      {[&] { f.text(Json(5), "t"); }, "t", "5", "a text, not empty"},
      {[&] { f.boolean(Json(false), "b"); }, "b", "", nullptr},
      {[&] { f.boolean(Json(0), "b"); }, "b", "0", "true or false"},
      {[&] { f.object(Json::object(), "o"); }, "o", "", nullptr},
      {[&] { f.object(Json::array(), "o"); }, "o", "(array)", "an object"},
      {[&] { f.onlyKeys(obj, "line.", {"port", "baud"}); }, "line.porn", "2", "no such key; known: port, baud"},
      {[&] { f.onlyKeys(obj, "", {"porn", "port"}); }, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + std::string(" ") + c.shown);
    const auto r = refusal(c.check);
    if (!c.allowed) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field, c.field);
    EXPECT_EQ(r->value, c.shown);
    EXPECT_EQ(r->allowed, c.allowed);
  }
}

TEST(JsonFields, MessageOnOneLine) {
  struct Case {
    FieldRefused r;
    const char* message;
  };
  // An empty value reads as "missing" after a named field, but an empty field name is replaced by
  // the last argument and gets no "missing". Line breaks in each of the three parts become spaces.
  const Case cases[] = {
      {{"line.baud", "7", "1 or 2"}, "f.json: line.baud = 7; allowed: 1 or 2"},
      {{"line.baud", "", "1 or 2"}, "f.json: line.baud missing; allowed: 1 or 2"},
      {{"", "(array)", "a JSON object"}, "f.json: whole = (array); allowed: a JSON object"},
      {{"", "", "a JSON object"}, "f.json: whole; allowed: a JSON object"},
      {{"a\nb", "\"x\ry\"", "one\ntwo"}, "f.json: a b = \"x y\"; allowed: one two"},
  };
  for (const Case& c : cases) EXPECT_EQ(module::fieldMessage("f.json: ", c.r, "whole"), c.message);
}

}  // namespace
