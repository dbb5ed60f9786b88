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
constexpr std::int64_t kPow10Int[] = {
    1,           10,           100,           1000,           10000,
    100000,      1000000,      10000000,      100000000,      1000000000,
    10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000};

// The text of `v` when it is the double of a decimal of at most 15
// significant digits between 0.0001 and 1e15, as signals recorded to a few
// decimals are: no other decimal of so few digits has that double, so it is
// the shortest text that reads back, and it stands in positional form.
// Writes it at `t` and returns its end; a null pointer for every other
// number, which takes the general way.
char* put_short_decimal(double v, char* t) {
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 1e15)) return nullptr;
  for (int k = 0; k < 16; ++k) {
    const double scaled = a * kPow10[k];
    if (scaled >= 1e15) return nullptr;
    // The nearest whole number, halves rounded up: below 2^50 adding one
    // half is exact, and a half way scaled value is never a whole decimal
    // (the test below fails for either neighbour), so which way a half
    // goes does not matter. Plain conversion to a signed integer, one
    // instruction each way, as a library call to round costs more than the
    // rest of the loop.
    const auto whole = static_cast<std::int64_t>(scaled + 0.5);
    const auto m = static_cast<double>(whole);
    // Division of two exact doubles rounds correctly: it gives the double
    // that reading the decimal m / 10^k gives.
    if (m / kPow10[k] != a) continue;
    // The digits are laid down from the end of the text backwards: k
    // digits of fraction, the point, the whole part ("0" when the decimal
    // is below one), or for k = 0 the digits and ".0".
    int n = 1;
    while (n < 15 && whole >= kPow10Int[n]) ++n;
    auto rest = static_cast<std::uint64_t>(whole);
    if (v < 0) *t++ = '-';
    const int len = k == 0 ? n + 2 : n > k ? n + 1 : k + 2;
    char* p = t + len;
    if (k == 0) {
      *--p = '0';
      *--p = '.';
    }
    for (int i = 0; i < k; ++i) {
      *--p = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    if (k > 0) *--p = '.';
    if (rest == 0) *--p = '0';
    for (; rest != 0; rest /= 10) *--p = static_cast<char>('0' + rest % 10);
    t += len;
    return t;
  }
  return nullptr;
}

}  // namespace

char* put_double_text(double v, char* t) {
  if (char* end = put_short_decimal(v, t)) return end;
  if (std::isnan(v)) return std::copy_n("nan", 3, t);
  if (std::isinf(v)) return v > 0 ? std::copy_n("inf", 3, t) : std::copy_n("-inf", 4, t);
  // to_chars in scientific form gives the shortest round-trip digits as
  // "d.ddde+XX"; split them into sign, digits and decimal exponent and lay
  // them out ourselves, on the stack: writers call this for every number.
  char sci[64];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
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
    t = std::to_chars(t, t + 4, a).ptr;
  }
  return t;
}

void append_double_text(double v, std::string& out) {
  char text[kDoubleTextMax];
  out.append(text, put_double_text(v, text));
}

std::string double_to_text(double v) {
  std::string out;
  append_double_text(v, out);
  return out;
}

std::string int_to_text(std::int64_t v) { return std::to_string(v); }

}  // namespace korlib
