// The JSON text form of the plant's record files and of `kor`'s output: one
// line per value, ", " and ": " separators, members in record order, pure
// ASCII (\uXXXX escapes in lower case, surrogate pairs above U+FFFF), doubles
// in the shared shortest form and NaN/Infinity/-Infinity as bare words.
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include "korlib/record.h"

namespace korlib {

// Appends the text of `value` to `out` (no line end). Throws Error
// (kEncoding) for a text that is not valid UTF-8 and (kInvalidArgument) for
// a byte string, which the text form cannot carry.
void write_json_text(const Record& value, std::string& out);

std::string to_json_text(const Record& value);

// A string literal in the same form, quotes included.
void write_json_string(const std::string& utf8, std::string& out);

}  // namespace korlib
