#include "korlib/utils/json_parse.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "korlib/utils/json_text.h"

namespace korlib {
namespace {

TEST(ParseJson, ValuesReadAsTheirKinds) {
  // The text form of each parsed value shows kind and value at once:
  // integers stay integers, anything with fraction or exponent is a double.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"t": 1.5, "n": 3, "e": 1e2, "z": -0, "f": -0.0})",
       R"({"t": 1.5, "n": 3, "e": 100.0, "z": 0, "f": -0.0})"},
      {R"({"a": NaN, "b": Infinity, "c": -Infinity})",
       R"({"a": NaN, "b": Infinity, "c": -Infinity})"},
      {R"({"k": 1, "j": 2, "k": 3})", R"({"k": 3, "j": 2})"},  // last duplicate wins
      {R"( {"x" : [ true ,false, null, {} , [] ] } )",
       R"({"x": [true, false, null, {}, []]})"},
      {R"({"big": 9223372036854775807, "neg": -9223372036854775808})",
       R"({"big": 9223372036854775807, "neg": -9223372036854775808})"},
      {R"({"u": 18446744073709551615})", R"({"u": 18446744073709551615})"},
      {R"({"huge": 1e400, "tiny": -1e-400, "small": 0.0001e-320})",
       R"({"huge": Infinity, "tiny": -0.0, "small": 0.0})"},
      {R"({"s": "\u0160\ud83d\ude00\n\"\\\/"})", R"({"s": "\u0160\ud83d\ude00\n\"\\/"})"},
      {"{\"s\": \"\xC5\xA0\"}", R"({"s": "\u0160"})"},
      {R"({"d": 5e-324, "m": 1.7976931348623157e308})",
       R"({"d": 5e-324, "m": 1.7976931348623157e+308})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(parse_json(c.in)), c.out) << c.in;
  }
}

TEST(ParseJson, DecimalsConvertToTheNearestDouble) {
  // Every decimal form of many doubles reads as the double that the full
  // conversion gives, bit for bit (the common short forms take a faster
  // road than long ones).
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> signal(-5000, 5000);
  for (int i = 0; i < 20000; ++i) {
    double v;
    do {
      std::uint64_t b = bits(rng);
      std::memcpy(&v, &b, 8);
    } while (!std::isfinite(v));
    const double values[] = {v, signal(rng), 1767225600.0 + signal(rng)};
    for (double x : values) {
      char forms[4][64];
      std::snprintf(forms[0], 64, "%.17g", x);
      std::snprintf(forms[1], 64, "%.3f", x);
      std::snprintf(forms[2], 64, "%.6e", x);
      std::snprintf(forms[3], 64, "%.15g", x);
      for (const char* text : forms) {
        if (!std::strchr(text, '.') && !std::strchr(text, 'e')) continue;  // an integer
        if (std::strlen(text) > 40) continue;
        double expected;
        std::from_chars(text, text + std::strlen(text), expected);
        // At the end of the text, and followed by more text: digits are
        // read eight at a time where eight bytes remain.
        for (const std::string& json :
             {std::string(text), std::string(text) + "        "}) {
          const Record got = parse_json(json);
          ASSERT_TRUE(got.is_number_float()) << text;
          const double d = got.get<double>();
          ASSERT_EQ(std::memcmp(&d, &expected, 8), 0) << text;
        }
      }
    }
  }
}

TEST(ParseJson, IntegersOfEveryLengthReadExactly) {
  // 1 to 20 digits, each length many times, signed and not, followed by
  // more text: exact up to the 64-bit ranges, refused beyond them.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> digit(0, 9);
  for (int len = 1; len <= 21; ++len) {
    for (int i = 0; i < 300; ++i) {
      std::string digits(1, static_cast<char>('1' + digit(rng) % 9));
      while (static_cast<int>(digits.size()) < len)
        digits += static_cast<char>('0' + digit(rng));
      if (i == 0) digits = std::string(static_cast<std::size_t>(len), '9');
      for (const std::string& text : {digits, "-" + digits}) {
        const std::string json = "[" + text + ", 0]";
        std::int64_t as_signed;
        std::uint64_t as_unsigned;
        const char* b = text.data();
        const char* e = b + text.size();
        if (std::from_chars(b, e, as_signed).ec == std::errc()) {
          const Record got = parse_json(json)[0];
          ASSERT_TRUE(got.is_number_integer() && !got.is_number_unsigned()) << text;
          ASSERT_EQ(got.get<std::int64_t>(), as_signed) << text;
        } else if (std::from_chars(b, e, as_unsigned).ec == std::errc()) {
          const Record got = parse_json(json)[0];
          ASSERT_TRUE(got.is_number_unsigned()) << text;
          ASSERT_EQ(got.get<std::uint64_t>(), as_unsigned) << text;
        } else {
          EXPECT_THROW(parse_json(json), JsonSyntaxError) << text;
        }
      }
    }
  }
}

TEST(ParseJson, KeyOrderIsKept) {
  const Record r = parse_json(R"({"z": 1, "a": 2, "m": 3})");
  std::string keys;
  for (const auto& [k, v] : r.items()) keys += k;
  EXPECT_EQ(keys, "zam");
  EXPECT_TRUE(r["z"].is_number_integer());
}

TEST(ParseJson, MalformedTextNamesTheOffset) {
  const struct {
    std::string in;
    std::size_t offset;
    const char* message;
  } cases[] = {
      {R"({"a": 1,})", 8, "expected a key in double quotes"},
      {R"({"a" 1})", 5, "expected ':' after the key"},
      {R"({"a": 01})", 7, "expected ',' or '}' in an object"},
      {R"({"a": 1.})", 8, "expected a digit after '.'"},
      {R"({"a": +1})", 6, "expected a value"},
      {R"({"a": nan})", 6, "expected a value"},
      {R"({"a": -NaN})", 7, "expected a digit"},
      {R"({"a": [1 2]})", 9, "expected ',' or ']' in a list"},
      {R"({"a": "x)", 8, "unterminated string"},
      {"{\"a\": \"x\ty\"}", 8, "control character in string"},
      {R"({"a": "\x"})", 7, "invalid escape in string"},
      {R"({"a": "\ud800"})", 7, "lone high surrogate in string"},
      {R"({"a": "\udc00"})", 7, "lone low surrogate in string"},
      {"{\"a\": \"\xC5\"}", 7, "invalid UTF-8 in string"},
      {"{\"a\": \"\xED\xA0\x80\"}", 7, "invalid UTF-8 in string"},
      {R"({"a": 18446744073709551616})", 6, "integer out of the 64-bit range"},
      {R"({"a": -9223372036854775809})", 6, "integer out of the 64-bit range"},
      {R"({"a": 1} {"b": 2})", 9, "unexpected text after the value"},
      {"", 0, "expected a value, found the end of the text"},
      {std::string(1001, '[') + std::string(1001, ']'), 1000,
       "nesting deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    try {
      parse_json(c.in);
      ADD_FAILURE() << "no error for " << c.in;
    } catch (const JsonSyntaxError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.in;
      EXPECT_STREQ(e.what(), c.message) << c.in;
      EXPECT_EQ(e.kind(), ErrorKind::kParse);
    }
  }
}

TEST(ParseJson, DeepButAllowedNestingParses) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(parse_json(deep).is_array());
}

TEST(ParseJson, SmallerDepthLimitRefusesBeforeBuildingTheDeepPart) {
  EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']'), 64).is_array());
  // Objects and arrays count alike; the rest of a huge text is never read.
  const std::string deep =
      "{\"a\": " + std::string(63, '[') + "{" + std::string(100000, '[');
  try {
    parse_json(deep, 64);
    ADD_FAILURE() << "no error for 65 levels";
  } catch (const JsonSyntaxError& e) {
    EXPECT_STREQ(e.what(), "nesting deeper than 64 levels");
    EXPECT_EQ(e.offset(), 69u);
  }
}

// The kind of every value, numbers' kinds (signed, unsigned, double)
// included, in document order: the text form shows a signed and an unsigned
// 5 alike.
std::string kinds(const Record& v) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(v.type())));
  if (v.is_structured()) {
    for (const auto& e : v) out += kinds(e);
    out += ';';
  }
  return out;
}

TEST(ParseJsonInto, ReusedValueEndsAsAFreshParse) {
  // One value takes text after text, as a recording's reader does: whatever
  // the value held before (keys in another order, fewer or more members,
  // values of another kind, longer lists), it must end up equal in kinds,
  // key order and content to what a fresh parse gives, and find its keys.
  std::string wide = R"({"a": 1, "t": 2)";
  for (int k = 0; k < 12; ++k)
    wide += ", \"k" + std::to_string(k) + "\": " + std::to_string(k);
  wide += R"(, "a": "last", "t": [1, 2, 3]})";
  const std::string texts[] = {
      R"({"t": 1.5, "state": "a text longer than a short buffer", "l": [1, {"c": 2}]})",
      R"({"t": 2, "state": null, "l": [3.5]})",                      // same keys
      R"({"state": "dosing", "t": 1.5})",                            // other order
      wide,                                                          // wider, duplicates
      R"({"a": 1, "t": 2, "k0": "x", "k1": {}})",                    // narrower
      R"({"a": 1, "t": 2, "k0": "x", "k1": {}, "k1": [], "a": 0})",  // prefix, dups
      R"({"\u0061": 7, "t": true})",                                 // escaped equal key
      R"({"\u0161": 1, "t": 2})",                                    // escaped other key
      R"([{"a": 1, "b": 2}, {"a": 3}])",                             // not an object
      R"([{"b": 1}])",
      R"({})",
      R"("text")",
      R"({"t": 1})",
      // Numbers of one kind in the room of another, at every depth.
      R"({"a": 9223372036854775808, "l": [18446744073709551615, {"n": 9223372036854775808}]})",
      R"({"a": -9223372036854775808, "l": [-1, {"n": -2}]})",
      R"({"a": 18446744073709551615, "l": [1.5, {"n": 9223372036854775809}]})",
      R"({"a": 2.5, "l": [9223372036854775808, {"n": 0.5}]})",
      R"({"a": 9223372036854775808, "l": ["text", {"n": 3}]})",
      R"({"a": "text", "l": [-7, {"n": "x"}]})",
      R"({"a": 18446744073709551615, "l": [-7, {"n": "x"}]})",
      R"({"a": 5, "l": [-7, {"n": "x"}]})",
  };
  Record v;
  for (const auto& text : texts) {
    parse_json_into(text, v);
    const Record fresh = parse_json(text);
    ASSERT_EQ(to_json_text(v), to_json_text(fresh)) << text;
    ASSERT_EQ(kinds(v), kinds(fresh)) << text;
    if (!v.is_object()) continue;
    for (const auto& [key, value] : fresh.items()) {
      ASSERT_TRUE(v.contains(key)) << key << " in " << text;
      EXPECT_EQ(to_json_text(v[key]), to_json_text(value)) << key << " in " << text;
    }
    EXPECT_FALSE(v.contains("missing")) << text;
  }
}

TEST(ParseJsonInto, ValueStaysUsableAfterAFailedText) {
  Record v = parse_json(R"({"t": 1, "s": "x", "l": [1, 2]})");
  EXPECT_THROW(parse_json_into(R"({"t": 2, "s": "y", "l": [3, )", v), JsonSyntaxError);
  parse_json_into(R"({"t": 3, "l": [4]})", v);
  EXPECT_EQ(to_json_text(v), R"({"t": 3, "l": [4]})");
}

}  // namespace
}  // namespace korlib
