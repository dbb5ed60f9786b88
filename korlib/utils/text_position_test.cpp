#include "korlib/utils/text_position.h"

#include <gtest/gtest.h>

#include <string>

namespace korlib {
namespace {

TEST(TextPosition, LineAndColumnInCharactersOfAByteOffset) {
  const struct {
    const char* name;
    std::string text;
    std::size_t offset;
    const char* expected;
  } cases[] = {
      {"silo.ini", "abc", 0, "silo.ini: line 1, column 1"},
      {"silo.ini", "abc", 2, "silo.ini: line 1, column 3"},
      // Czech letters are two bytes and one character each; an emoji four.
      {"captions.hjson", "Štěrk: x", 7, "captions.hjson: line 1, column 6"},
      {"captions.hjson", "a\n😀b", 6, "captions.hjson: line 2, column 2"},
      // LF, CR LF and a lone CR each end a line; CR LF ends one, not two.
      {"a.jsons", "1\n2\r\n3\r4", 7, "a.jsons: line 4, column 1"},
      {"a.jsons", "1\r\n", 2, "a.jsons: line 1, column 3"},
      {"a.jsons", "1\r\n", 3, "a.jsons: line 2, column 1"},
      // The end of the text, and an offset past it, stand for the end.
      {"a.jsons", "ab\n", 99, "a.jsons: line 2, column 1"},
      {"", "ab", 1, "line 1, column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_position(c.name, c.text, c.offset), c.expected)
        << c.text << " at " << c.offset;
  }
  EXPECT_EQ(text_position("material.ini", 12), "material.ini: line 12");
  EXPECT_EQ(invalid_utf8_error(text_position("", 3, 4)).what(),
            std::string("line 3, column 4: text is not valid UTF-8"));
  EXPECT_EQ(invalid_utf8_error("x").kind(), ErrorKind::kEncoding);
}

}  // namespace
}  // namespace korlib
