#include <fnmatch.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "korlib/platform/wildcard.h"

namespace korlib {
namespace {

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The matcher of the Windows listing against the C library's fnmatch, with
// the flags of the POSIX listing, on the cases plant patterns meet and on
// random patterns and names over a small alphabet of letters, dots and
// wildcard characters.
TEST(WildcardMatch, AgreesWithFnmatch) {
  const auto check = [](const std::string& pattern, const std::string& name) {
    const bool expected =
        ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD | FNM_NOESCAPE) == 0;
    EXPECT_EQ(wildcard_match(wide(pattern), wide(name)), expected)
        << "pattern \"" << pattern << "\", name \"" << name << "\"";
  };
  for (const auto& [pattern, name] :
       std::initializer_list<std::pair<std::string, std::string>>{
           {"signals*.jsons", "signals2024.jsons"},
           {"signals*.jsons", "signals.jsons.xz"},
           {"*.ini", ".hidden.ini"},
           {".*", ".hidden"},
           {"[.]x", ".x"},
           {"cs", "cs"},
           {"r?c", "rec"},
           {"[a-c]x", "bx"},
           {"[!a-c]x", "bx"},
           {"[]a]", "]"},
           {"[!]a]", "b"},
           {"[a-]", "-"},
           {"[ab", "[ab"},
           {"a*b*c", "aXbYbZc"},
           {"*", ""},
           {"", "x"},
       }) {
    check(pattern, name);
  }
  std::mt19937 rng(7);
  const std::string pattern_chars = "ab.*?[]!-^";
  const std::string name_chars = "ab.[]-!";
  for (int i = 0; i < 20000; ++i) {
    std::string pattern, name;
    for (int k = rng() % 7; k > 0; --k)
      pattern += pattern_chars[rng() % pattern_chars.size()];
    for (int k = rng() % 7; k > 0; --k) name += name_chars[rng() % name_chars.size()];
    check(pattern, name);
  }
}

}  // namespace
}  // namespace korlib
