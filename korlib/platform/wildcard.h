#pragma once
// File-name wildcards of one path component, as the shell has them: "*" any
// run of characters, "?" one character, "[set]" one character of a set
// ("[a-c]" ranges, "[!x]" or "[^x]" for the rest, "]" first stands for
// itself), every other character itself, no escapes; a name that begins
// with "." only matches a pattern that begins with "." too. The POSIX half
// of the directory listing matches with the C library's fnmatch; this
// matcher serves the Windows half, which compares names already folded to
// one case. Pure; safe from any thread.

#include <string_view>

namespace korlib {

// Whether `name` matches `pattern`, character by character (UTF-16 units
// on Windows). An unclosed "[" stands for itself.
bool wildcard_match(std::wstring_view pattern, std::wstring_view name);

}  // namespace korlib
