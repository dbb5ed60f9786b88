// The reader of one JSON value as the plant's record files hold it: standard
// JSON plus the bare words NaN, Infinity and -Infinity; a key that occurs
// twice in one object keeps its last value (at the place of its first);
// numbers without fraction and exponent become integers, all others doubles;
// strings must be valid UTF-8. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korlib/error.h"
#include "korlib/record.h"

namespace korlib {

// A syntax error at byte `offset` (0-based) of the parsed text.
class JsonSyntaxError : public Error {
 public:
  JsonSyntaxError(std::size_t offset, const std::string& message)
      : Error(ErrorKind::kParse, message), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Parses `text`, which must hold exactly one JSON value with optional white
// space around it. Integers outside the 64-bit ranges and nesting deeper
// than `max_depth` levels (arrays and objects) are refused, before the
// deeper part is built, rather than rounded or overflowing the stack. Text
// from the network takes a small depth: the HTTP side passes 64.
// Numbers too large for a double read as an infinity, too small as zero.
// Throws JsonSyntaxError (whose message has no position; see offset()).
Record parse_json(std::string_view text, int max_depth = 1000);

// Parses `text` as parse_json does and leaves the value in `into`, reusing
// what `into` held as room for it: an object whose keys come in the order
// of the members it already has takes each value in place, lists are filled
// element by element, texts keep their buffers. The lines of one recording
// then cost no allocation and no key lookup. On error `into` holds some
// valid value of no meaning.
void parse_json_into(std::string_view text, Record& into, int max_depth = 1000);

}  // namespace korlib
