// Reader of Hjson, the human-edited JSON form of the plant's structure file:
// quoteless keys and strings, ''' multi-line strings, #, // and /* */
// comments, optional commas and a root object without braces. Pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "korlib/record.h"

namespace korlib {

// Nesting of objects and arrays deeper than this is refused, so that no
// input can exhaust the stack.
inline constexpr int kHjsonMaxDepth = 512;

// Parses `text` (UTF-8) as one Hjson document and returns its root value.
//
// - Object members keep their order in the text. A key given twice keeps the
//   position of its first occurrence and the value of its last ("last value
//   wins").
// - The root is usually an object, with or without braces, but may be any
//   value (a lone quoteless line is a string, a lone number a number). An
//   empty document, or one of only comments, is an empty object.
// - Numbers in JSON form become integers when they fit in 64 bits and
//   doubles otherwise; a number too large for a double stays a quoteless
//   string. 00, 1.2.3 or "42 x" are quoteless strings.
// - A leading UTF-8 byte-order mark is skipped.
//
// Damaged input yields no partial value. Throws Error (kEncoding) when the
// text is not valid UTF-8 and (kParse) for any syntax error, an unclosed
// /* comment, a \u escape that names half a surrogate pair, or nesting
// deeper than kHjsonMaxDepth. The message starts with `source_name` (when
// given), the line and the column (both from 1, the column in characters).
Record parse_hjson(std::string_view text, const std::string& source_name = "");

// Reads the file at `path` and parses it as above, naming the path in
// errors. Throws Error (kNotFound) for a missing file and (kIo) when it
// cannot be read.
Record read_hjson_file(const std::string& path);

}  // namespace korlib
