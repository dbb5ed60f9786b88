// Where something stands in a text that was read, as every reader's error
// names it: "NAME: line N, column C", lines from 1 (LF, CR LF and a lone CR
// each end one), columns in characters from 1, and one wording for text
// that is not UTF-8. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korlib/error.h"

namespace korlib {

// "NAME: line N, column C"; without "NAME: " when `name` is empty.
std::string text_position(std::string_view name, std::size_t line, std::size_t column);

// "NAME: line N", for a fault that belongs to a whole line.
std::string text_position(std::string_view name, std::size_t line);

// The position of the byte at `offset` of the UTF-8 `text` (an offset past
// the end stands for the end), its column counted in characters.
std::string text_position(std::string_view name, std::string_view text,
                          std::size_t offset);

// The line (from 1) that holds the byte at `offset` of `text`, and the
// offset where that line begins.
struct LineStart {
  std::size_t line;
  std::size_t begin;
};
LineStart line_start(std::string_view text, std::size_t offset);

// The column (from 1) that follows `line_head`, the UTF-8 text of a line
// up to a position: one more than the characters in it.
std::size_t utf8_column(std::string_view line_head);

// Error (kEncoding) "POSITION: text is not valid UTF-8", POSITION being a
// text_position() above; the one report of text that should be UTF-8 and
// is not.
Error invalid_utf8_error(const std::string& position);

}  // namespace korlib
