/*
 * Compares to_json_text with literal strings, so that a change in separators, member order, number
 * form or escaping shows up as a text difference.
 */
#include "korlib/utils/json_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "korlib/error.h"

namespace korlib {
namespace {

TEST(JsonText, SeparatorsOrderAndNumbers) {
  Record r = Record::object();
  r["t"] = 1.5;
  r["b"] = Record::array({1, 2.0, true, nullptr});
  r["a"] = Record::object({{"x", -3}});
  r["n"] = std::numeric_limits<double>::quiet_NaN();
  r["i"] = std::numeric_limits<double>::infinity();
  r["m"] = -std::numeric_limits<double>::infinity();
  // A double at this size switches to exponent form and gets no ".0", while 2.0 above keeps its
  // ".0" and so stays apart from the integer 1.
  r["e"] = 1e16;
  EXPECT_EQ(to_json_text(r),
            "{\"t\": 1.5, \"b\": [1, 2.0, true, null], \"a\": {\"x\": -3}, "
            "\"n\": NaN, \"i\": Infinity, \"m\": -Infinity, \"e\": 1e+16}");
}

TEST(JsonText, StringsArePureAscii) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xC5\xA0", "\"\\u0160\""},                 // Š
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},  // above U+FFFF
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"\x01\x7f", "\"\\u0001\\u007f\""},
      {" ~", "\" ~\""},
      {"\xC2\xA0", "\"\\u00a0\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(Record(c.in)), c.out) << c.in;
  }
}

TEST(JsonText, InvalidUtf8IsRefused) {
  // In order: a lead byte with no continuation, a byte that UTF-8 never uses, an encoded surrogate
  // (U+D800), and an overlong two-byte form of U+0000.
  for (const char* bad : {"\xC5", "\xFF", "\xED\xA0\x80", "\xC0\x80"}) {
    EXPECT_THROW(to_json_text(Record(std::string(bad))), Error) << bad;
  }
}

}  // namespace
}  // namespace korlib
