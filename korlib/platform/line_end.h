#pragma once
// The line end of the plant's text files: CR LF on the Windows control PCs,
// LF elsewhere. Writers append it explicitly and write in binary mode, so no
// text-mode descriptor ever changes a byte they write; readers accept LF,
// CR LF and a lone CR on every system. A constant: safe from any thread.

#include <string_view>

namespace korlib {

#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

}  // namespace korlib
