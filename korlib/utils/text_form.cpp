#include "korlib/utils/text_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace korlib {

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The text of `v` when it is the double of a decimal of at most 15
// significant digits between 0.0001 and 1e15, as signals recorded to a few
// decimals are: no other decimal of so few digits has that double, so it is
// the shortest text that reads back, and it stands in positional form.
// False for every other number, which takes the general way.
bool append_short_decimal(double v, std::string& out) {
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 1e15)) return false;
  for (int k = 0; k < 16; ++k) {
    const double scaled = a * kPow10[k];
    if (scaled >= 1e15) return false;
    const double m = std::nearbyint(scaled);
    // Division of two exact doubles rounds correctly: it gives the double
    // that reading the decimal m / 10^k gives.
    if (m / kPow10[k] != a) continue;
    char digits[24];
    char* const end =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(m)).ptr;
    const auto n = static_cast<int>(end - digits);
    char text[48];
    char* t = text;
    if (v < 0) *t++ = '-';
    if (k == 0) {
      t = std::copy(digits, end, t);
      *t++ = '.';
      *t++ = '0';
    } else if (n > k) {
      t = std::copy(digits, end - k, t);
      *t++ = '.';
      t = std::copy(end - k, end, t);
    } else {
      *t++ = '0';
      *t++ = '.';
      t = std::fill_n(t, k - n, '0');
      t = std::copy(digits, end, t);
    }
    out.append(text, static_cast<std::size_t>(t - text));
    return true;
  }
  return false;
}

}  // namespace

void append_double_text(double v, std::string& out) {
  if (append_short_decimal(v, out)) return;
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  // to_chars in scientific form gives the shortest round-trip digits as
  // "d.ddde+XX"; split them into sign, digits and decimal exponent and lay
  // them out ourselves, on the stack: writers call this for every number.
  char sci[64];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  char text[64];
  char* t = text;
  if (*p == '-') {
    *t++ = '-';
    ++p;
  }
  char digits[32];
  std::size_t n = 0;
  for (; p < sci_end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), sci_end, exp);
  while (n > 1 && digits[n - 1] == '0') --n;

  if (exp >= -4 && exp <= 15) {
    if (exp < 0) {
      *t++ = '0';
      *t++ = '.';
      for (int i = 0; i < -exp - 1; ++i) *t++ = '0';
      for (std::size_t i = 0; i < n; ++i) *t++ = digits[i];
    } else {
      const auto int_len = static_cast<std::size_t>(exp) + 1;
      for (std::size_t i = 0; i < n && i < int_len; ++i) *t++ = digits[i];
      if (n <= int_len) {
        for (std::size_t i = n; i < int_len; ++i) *t++ = '0';
        *t++ = '.';
        *t++ = '0';
      } else {
        *t++ = '.';
        for (std::size_t i = int_len; i < n; ++i) *t++ = digits[i];
      }
    }
  } else {
    *t++ = digits[0];
    if (n > 1) {
      *t++ = '.';
      for (std::size_t i = 1; i < n; ++i) *t++ = digits[i];
    }
    *t++ = 'e';
    *t++ = exp < 0 ? '-' : '+';
    const int a = std::abs(exp);
    if (a < 10) *t++ = '0';
    t = std::to_chars(t, text + sizeof text, a).ptr;
  }
  out.append(text, static_cast<std::size_t>(t - text));
}

std::string double_to_text(double v) {
  std::string out;
  append_double_text(v, out);
  return out;
}

std::string int_to_text(std::int64_t v) { return std::to_string(v); }

}  // namespace korlib
