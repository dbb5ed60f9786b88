#include "korlib/utils/text_form.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace korlib {
namespace {

TEST(DoubleToText, ShortestFormPositionalAndExponent) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {0.25, "0.25"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {-1234.5, "-1234.5"},
      {100.0, "100.0"},
      // Decimals of up to 15 digits (recorded signals) and their neighbours.
      {123.456, "123.456"},
      {-0.1, "-0.1"},
      {0.000999, "0.000999"},
      {9.9999e-05, "9.9999e-05"},
      {999999999999999.0, "999999999999999.0"},
      {12345678901234.5, "12345678901234.5"},
      {99999999999999.98, "99999999999999.98"},
      {1e14, "100000000000000.0"},
      {std::nextafter(0.1, 1.0), "0.10000000000000002"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(double_to_text(c.v), c.text) << "value " << c.text;
  }
}

// The significant digits of a number's text, without sign, point, leading
// zeros and exponent.
std::string significant_digits(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

// Recorded signals (decimals of a few places, as the fast path takes them),
// half-way values and doubles of any bits: each text reads back as the same
// double and has exactly as many significant digits as the shortest
// round-trip form of the standard library.
TEST(DoubleToText, ReadsBackWithTheShortestDigits) {
  std::mt19937_64 rng(7);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const int places = static_cast<int>(rng() % 16);
    const auto mantissa = static_cast<double>(rng() % 1000000000000000ULL);
    const double scale = std::pow(10.0, places);
    values.push_back((i % 2 ? -1 : 1) * mantissa / scale);
    values.push_back((static_cast<double>(rng() % 100000) + 0.5) / scale);
    std::uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  for (const double v : values) {
    const std::string text = double_to_text(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    char shortest[64];
    char* end = std::to_chars(shortest, shortest + sizeof shortest, v,
                              std::chars_format::scientific)
                    .ptr;
    EXPECT_EQ(significant_digits(text), significant_digits(std::string(shortest, end)))
        << text;
  }
}

}  // namespace
}  // namespace korlib
