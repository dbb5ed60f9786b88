// UTF-8 validation for the readers of the plant's text files: every text
// inside korlib is UTF-8, so bytes that are not valid UTF-8 are refused where
// they are read. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace korlib {

// The length (2..4) of the valid non-ASCII UTF-8 sequence that starts at
// `p`, or 0 when the bytes there are not one (a stray continuation byte, an
// overlong form, a surrogate, a code point above U+10FFFF, a sequence cut
// short by `end`). `p` must point at a byte >= 0x80 below `end`.
// Appends code point `cp` (at most U+10FFFF, no surrogate) in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end);

// The first byte in [p, end) where the text stops being valid UTF-8, or
// `end` when all of it is valid.
inline const char* find_invalid_utf8(const char* p, const char* end) {
  auto* u = reinterpret_cast<const unsigned char*>(p);
  auto* e = reinterpret_cast<const unsigned char*>(end);
  while (u < e) {
    // Plain ASCII eight bytes at a time: recordings are almost all ASCII.
    while (e - u >= 8) {
      std::uint64_t w;
      std::memcpy(&w, u, 8);
      if (w & 0x8080808080808080ULL) break;
      u += 8;
    }
    if (u == e) break;
    if (*u < 0x80) {
      ++u;
      continue;
    }
    const std::size_t len = utf8_sequence_length(u, e);
    if (len == 0) return reinterpret_cast<const char*>(u);
    u += len;
  }
  return end;
}

}  // namespace korlib
