// What `kor` writes and reads on its standard streams: one JSON value per
// line, or an indented JSON text an engineer can read and keep as a
// structure file; the JSON a --write subcommand takes on standard input, and
// the line it answers with. Used from the main thread only.
#pragma once

#include <string>

#include "korlib/record.h"

namespace kor {

// Writes `value` as one line in the JSON-lines text form to standard output.
// Throws korlib::Error (kIo) when standard output cannot take it.
void print_json(const korlib::Record& value);

// Writes `text` as it is to standard output; throws as print_json.
void print_text(const std::string& text);

// `value` as JSON text indented by `indent` blanks per level, objects and
// lists of objects one member per line, other lists on one line; a
// structure dictionary thus stands one node per block. It is JSON, and so
// also Hjson. An indent of 0 gives the one-line form of print_json.
std::string json_text_indented(const korlib::Record& value, int indent);

// The JSON value on standard input. Throws korlib::Error (kParse) naming
// "standard input" and the byte position, counted from 1.
korlib::Record read_json_stdin();

// The answer of a --write subcommand: {"written": path, ...`more`}.
void print_written(const std::string& path, const korlib::Record& more = {});

}  // namespace kor
