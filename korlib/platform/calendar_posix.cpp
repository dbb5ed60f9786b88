/*
 * Uses the reentrant C calls, which fill the caller's tm, not shared storage.
 */
#include "korlib/platform/calendar.h"

namespace korlib {

std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace korlib
