/*
 * Checks both directions of the cp1250 codec and check_utf8 against literal bytes. Refusals are
 * compared by their full message, which fixes the rules for counting lines and columns as well as
 * the wording. The refusal tables pass an output that already holds "kept", so a partial append
 * would show.
 */
#include "korlib/cp1250.h"

#include <gtest/gtest.h>

#include <string>

#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib {
namespace {

// The error a call throws, or a failure when it throws none.
using testing::error_of;

// Spelled out here instead of taken from the codec's table, so that a wrong gap in the table makes
// the round trip fail.
bool unassigned(unsigned b) {
  return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
}

// Covers 251 bytes, among them the zero byte and both line-end characters.
TEST(Cp1250, EveryAssignedByteRoundTrips) {
  std::string all;
  for (unsigned b = 0; b < 256; ++b) {
    if (!unassigned(b)) all += static_cast<char>(b);
  }
  const std::string utf8 = cp1250_to_utf8(all);
  EXPECT_EQ(utf8_to_cp1250(utf8), all);
}

// A wrong entry in the table would pass the round trip, because the reverse table is derived from
// it. Fixed pairs tested in both directions catch that.
TEST(Cp1250, CzechLettersAndSymbols) {
  const struct {
    const char* cp1250;
    const char* utf8;
  } cases[] = {
      {"P\xEDsek 0/4", "Písek 0/4"},
      {"\xE8\xE1st \xE8\xED\x9A\x9D\xF8\xF9\xEC\xFE\x9E", "část číšťřůěţž"},
      {"\xC8\xCC\xD8\x8A\x8E\xDD\xC1\xCD\xC9\xDA\xD9", "ČĚŘŠŽÝÁÍÉÚŮ"},
      {"\x80 \x99 \x84\x93 \xA0|", "€ ™ „“ \u00A0|"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp1250_to_utf8(c.cp1250), c.utf8) << c.utf8;
    EXPECT_EQ(utf8_to_cp1250(c.utf8), c.cp1250) << c.utf8;
  }
}

TEST(Cp1250, UnassignedBytesAreRefusedWithLineAndColumn) {
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"\x81", "material.ini: line 1, column 1: byte 0x81 has no character in cp1250"},
      {"[A]\nName=x\x83",
       "material.ini: line 2, column 7: byte 0x83 has no character in cp1250"},
      {"a\r\nb\rcc\x88",
       "material.ini: line 3, column 3: byte 0x88 has no character in cp1250"},
      {"\r\r\n\n\x90",
       "material.ini: line 4, column 1: byte 0x90 has no character in cp1250"},
      {"\xE8\xE8\x98",
       "material.ini: line 1, column 3: byte 0x98 has no character in cp1250"},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    const Error e = error_of([&] { cp1250_to_utf8(c.bytes, out, "material.ini"); });
    EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(out, "kept") << "output changed for " << c.message;
  }
  // Without a source name the message starts at the line, with no colon before it.
  EXPECT_EQ(std::string(error_of([] { cp1250_to_utf8("\x81"); }).what()),
            "line 1, column 1: byte 0x81 has no character in cp1250");
}

// Columns count characters, not bytes: after two two-byte letters the emoji is in column 3. Its
// number takes six digits where the others take four, and the control character U+0085 is not
// shown in quotes.
TEST(Cp1250, UnrepresentableOrInvalidTextIsRefusedWithLineAndColumn) {
  const struct {
    std::string utf8;
    std::string message;
  } cases[] = {
      {"Name=Sand \xD1\x84",
       "line 1, column 11: character U+0444 'ф' cannot be written in cp1250"},
      {"[A]\nčč😀",
       "line 2, column 3: character U+01F600 '😀' cannot be written in cp1250"},
      {"a\r\nb\u00C5",
       "line 2, column 2: character U+00C5 'Å' cannot be written in cp1250"},
      {"x\xC2\x85", "line 1, column 2: character U+0085 cannot be written in cp1250"},
      {"ab\xC0\x80", "line 1, column 3: text is not valid UTF-8"},    // overlong
      {"\xED\xA0\x80", "line 1, column 1: text is not valid UTF-8"},  // surrogate
      {"č\xE2\x82", "line 1, column 2: text is not valid UTF-8"},     // cut short
      {"\n\x80", "line 2, column 1: text is not valid UTF-8"},        // stray
      {"\xF5\x80\x80\x80",
       "line 1, column 1: text is not valid UTF-8"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    const Error e = error_of([&] { utf8_to_cp1250(c.utf8, out, "placemnt.ini"); });
    EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
    EXPECT_EQ(std::string(e.what()), "placemnt.ini: " + c.message);
    EXPECT_EQ(out, "kept") << "output changed for " << c.message;
  }
}

// U+0081 has no cp1250 form although it lies within the reverse table; 0x110000 lies beyond the
// table.
TEST(Cp1250, CanEncode) {
  EXPECT_TRUE(cp1250_can_encode(U'a'));
  EXPECT_TRUE(cp1250_can_encode(U'ř'));
  EXPECT_TRUE(cp1250_can_encode(U'€'));
  EXPECT_FALSE(cp1250_can_encode(U'ф'));
  EXPECT_FALSE(cp1250_can_encode(U'\u0081'));
  EXPECT_FALSE(cp1250_can_encode(0x110000));
}

// The fault follows two characters that take three bytes, so a count in bytes would say column 4
// instead of 3.
TEST(CheckUtf8, NamesTheColumnOfTheFirstFaultInCharacters) {
  EXPECT_NO_THROW(check_utf8("Písek 0/4 😀\n"));
  const Error e = error_of([] { check_utf8("ok\nčx\xE2\x82", "structure.hjson"); });
  EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
  EXPECT_EQ(std::string(e.what()),
            "structure.hjson: line 2, column 3: text is not valid UTF-8");
}

}  // namespace
}  // namespace korlib
