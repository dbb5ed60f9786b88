#pragma once
// Calendar fields of a moment, as the C library gives them, made thread
// safe on every system. Pure functions; safe from any thread.

#include <ctime>

namespace korlib {

// The UTC calendar fields of `t`.
std::tm utc_calendar(std::time_t t);
// The calendar fields of `t` in the machine's local time.
std::tm local_calendar(std::time_t t);

}  // namespace korlib
