/*
 * Uses the Microsoft variants, which take the result first, unlike the POSIX calls.
 */
#include "korlib/platform/calendar.h"

namespace korlib {

std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

}  // namespace korlib
