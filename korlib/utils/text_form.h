// The one text form of numbers shared by every writer of the plant's files:
// the INI writer, str2, the communication-record writers and the JSON-lines
// writer all format doubles through here, so the files agree byte for byte.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korlib {

// The shortest decimal text that reads back as the same double: positional
// when the decimal exponent lies in -4..15 (0.0001, 2.0, 1000000000000000.0),
// else exponent form with a sign and at least two digits (1e-05, 1e+16,
// 1.2345678901234568e+17). Non-finite values give "nan", "inf" and "-inf".
std::string double_to_text(double v);
// The same text appended to `out`, without a text of its own.
void append_double_text(double v, std::string& out);
// The same text written at `at`, which has room for kDoubleTextMax bytes;
// returns the end of what was written. For writers that fill a buffer of
// their own.
constexpr std::size_t kDoubleTextMax = 32;
char* put_double_text(double v, char* at);

std::string int_to_text(std::int64_t v);

}  // namespace korlib
