/*
 * An offset becomes a position in two steps: a scan from the start of the text finds its line and
 * where that begins, then the bytes from there to the offset are counted as characters. The column
 * form extends the line form, so the wording stays the same.
 */
#include "korlib/utils/text_position.h"

#include <algorithm>

namespace korlib {

std::string text_position(std::string_view name, std::size_t line, std::size_t column) {
  return text_position(name, line) + ", column " + std::to_string(column);
}

std::string text_position(std::string_view name, std::size_t line) {
  std::string out;
  if (!name.empty()) {
    out.assign(name);
    out += ": ";
  }
  out += "line " + std::to_string(line);
  return out;
}

std::string text_position(std::string_view name, std::string_view text,
                          std::size_t offset) {
  offset = std::min(offset, text.size());
  const LineStart at = line_start(text, offset);
  return text_position(name, at.line,
                       utf8_column(text.substr(at.begin, offset - at.begin)));
}

LineStart line_start(std::string_view text, std::size_t offset) {
  LineStart at{1, 0};
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++at.line;
      at.begin = i + 1;
    }
  }
  return at;
}

std::size_t utf8_column(std::string_view line_head) {
  std::size_t column = 1;
  for (const char c : line_head) {
    // Bytes of the form 10xxxxxx continue a character, so only its first byte counts.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
  }
  return column;
}

Error invalid_utf8_error(const std::string& position) {
  return Error(ErrorKind::kEncoding, position + ": text is not valid UTF-8");
}

}  // namespace korlib
