#include "korlib/platform/wildcard.h"

namespace korlib {

namespace {

// Matches the set that opens at pattern[p] ("[") against `c`. Returns the
// index after the set's "]", or npos when the set is not closed (the "["
// is then an ordinary character).
std::size_t match_set(std::wstring_view pattern, std::size_t p, wchar_t c, bool& hit) {
  std::size_t i = p + 1;
  const bool negated = i < pattern.size() && (pattern[i] == L'!' || pattern[i] == L'^');
  if (negated) ++i;
  bool found = false;
  bool first = true;
  for (; i < pattern.size(); first = false) {
    if (pattern[i] == L']' && !first) {
      hit = found != negated;
      return i + 1;
    }
    const wchar_t low = pattern[i];
    if (i + 2 < pattern.size() && pattern[i + 1] == L'-' && pattern[i + 2] != L']') {
      if (low <= c && c <= pattern[i + 2]) found = true;
      i += 3;
    } else {
      if (low == c) found = true;
      ++i;
    }
  }
  return std::wstring_view::npos;
}

}  // namespace

bool wildcard_match(std::wstring_view pattern, std::wstring_view name) {
  if (!name.empty() && name[0] == L'.' && (pattern.empty() || pattern[0] != L'.')) {
    return false;
  }
  // Greedy with one step back to the last "*": linear for the patterns of
  // plant files, and exact.
  std::size_t p = 0, n = 0;
  std::size_t star = std::wstring_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const wchar_t c = pattern[p];
      if (c == L'*') {
        star = ++p;
        star_n = n;
        continue;
      }
      if (c == L'?') {
        ++p;
        ++n;
        continue;
      }
      if (c == L'[') {
        bool hit = false;
        const std::size_t after = match_set(pattern, p, name[n], hit);
        if (after != std::wstring_view::npos) {
          if (hit) {
            p = after;
            ++n;
            continue;
          }
        } else if (name[n] == L'[') {
          ++p;
          ++n;
          continue;
        }
      } else if (c == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::wstring_view::npos) return false;
    p = star;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace korlib
