#pragma once
// The line end of the plant's text files: CR LF on the Windows control PCs,
// LF elsewhere. Writers append it explicitly and write in binary mode, so no
// text-mode descriptor ever changes a byte they write; readers accept LF,
// CR LF and a lone CR on every system. A constant: safe from any thread.

#include <string>
#include <string_view>

namespace korlib {

#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// `lf_text`, laid out with "\n" between its lines, with each "\n" the
// system's line end: as the plant's writers put such a text in a file.
inline std::string with_system_line_ends(std::string_view lf_text) {
  std::string out;
  out.reserve(lf_text.size() + lf_text.size() / 16);
  for (char c : lf_text) {
    if (c == '\n') {
      out += kLineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korlib
