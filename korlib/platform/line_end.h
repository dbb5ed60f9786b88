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

// `text` laid out with the system's line end, with each of them "\n": for
// a stream that ends lines itself, as standard output does on Windows, where
// the C library turns each "\n" written into CR LF.
inline std::string with_lf_line_ends(std::string_view text) {
  if (kLineEnd == "\n") return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, kLineEnd.size(), kLineEnd) == 0) {
      out += '\n';
      i += kLineEnd.size() - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace korlib
