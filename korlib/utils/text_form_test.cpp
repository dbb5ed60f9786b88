#include "korlib/utils/text_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace korlib
