#include "korlib/platform/retry.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace korlib {
namespace {

constexpr RetrySettings kQuick{5, std::chrono::milliseconds(0)};

// A replacement that another program refuses for a while: tried until it
// goes through, never more often than allowed, and an error that is no
// refusal ends the tries at once.
TEST(RetryWhileRefused, TriesUntilAcceptedWithinTheAllowedTries) {
  struct Case {
    int refusals;
    bool succeeds;
    int calls;
  };
  for (const Case c : {Case{0, true, 1}, Case{3, true, 4}, Case{4, true, 5},
                       Case{5, false, 5}, Case{100, false, 5}}) {
    int calls = 0;
    const bool ok = retry_while_refused([&] { return ++calls > c.refusals; }, kQuick);
    EXPECT_EQ(ok, c.succeeds) << c.refusals << " refusals";
    EXPECT_EQ(calls, c.calls) << c.refusals << " refusals";
  }
  int calls = 0;
  EXPECT_THROW(retry_while_refused(
                   [&]() -> bool {
                     ++calls;
                     throw std::runtime_error("the disk is full");
                   },
                   kQuick),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korlib
