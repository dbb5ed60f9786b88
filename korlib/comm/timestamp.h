// The time stamp `t` of a communication record, computed from the plant's
// wall-clock texts Date (05.03.2024) and Time (9:05 or 14:30:15) in the
// plant's time zone Europe/Prague, read from the system's time-zone data.
// Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "korlib/record.h"

namespace korlib::comm {

// Seconds since 1970-01-01 00:00 UTC of the wall-clock time `date` `time` in
// Europe/Prague. `date` is DD.MM.YYYY (two, two and four digits). `time` is
// H:mm when it has 4 or 5 characters and H:mm:ss at any other length (H one
// or two digits, minutes and seconds two each), so 9:5 fails. Nothing may
// stand around them. Choices the plant's clocks force on us:
//  - 24:00 (and 24:00:00) is the midnight that ends the day;
//  - a time in the hour that the change to summer time skips (02:30 on the
//    last Sunday of March) is read in winter time (UTC+1), as a clock that
//    had not yet been put forward shows it, so 02:30 is 01:30 UTC;
//  - a time in the hour that the change back repeats (02:30 on the last
//    Sunday of October) is its first pass, in summer time (UTC+2).
// Throws Error(kParse) naming the text when it does not match its pattern or
// names no real date or time (31.02., 25:00, 9:60), and Error(kNotFound)
// when the system has no time-zone data for Europe/Prague.
double date_time_to_t(std::string_view date, std::string_view time);

// The record unchanged when it holds the key `t` (whatever its value, null
// included); else a copy with `t` appended as the last key: null when
// `Date` or `Time` is missing or null, otherwise date_time_to_t of both.
// Throws as date_time_to_t does, naming the keys and their texts, and
// Error(kParse) when Date or Time holds something other than text;
// Error(kInvalidArgument) when `d` is not a map.
Record add_timestamp_if_not_present(const Record& d);
// The same on `d` itself (unchanged when it throws).
void add_timestamp_in_place(Record& d);

}  // namespace korlib::comm
