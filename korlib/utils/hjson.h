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
// - Numbers in JSON form, and with a point that no digit follows (1., 1.e5),
//   become integers when they have neither point nor exponent and fit in
//   64 bits, and doubles otherwise; a number too large for a double stays a
//   quoteless string. 00, .5, 1.2.3 or "42 x" are quoteless strings.
// - A quoteless string loses the white space around it that JavaScript's
//   trim() removes (no-break and other Unicode spaces included; other
//   control characters stay), as the format's reference reader does.
// - A leading UTF-8 byte-order mark is skipped.
//
// Damaged input yields no partial value. Throws Error (kEncoding) when the
// text is not valid UTF-8 and (kParse) for any syntax error. Stricter than
// the reference reader on purpose, it also refuses a \u escape that names
// half a surrogate pair, a key whose value is missing at the end of the
// text ("a:", which may be a file cut short), an unclosed /* comment and
// nesting deeper than kHjsonMaxDepth, in a document of one line too (never
// reading it as one quoteless string instead). The message starts with the
// position as utils/text_position.h writes it: "NAME: line N, column C: ",
// the column in characters; bad UTF-8 is its invalid_utf8_error.
Record parse_hjson(std::string_view text, const std::string& source_name = "");

// Reads the file at `path` and parses it as above, naming the path in
// errors. Throws Error (kNotFound) for a missing file and (kIo) when it
// cannot be read.
Record read_hjson_file(const std::string& path);

}  // namespace korlib
