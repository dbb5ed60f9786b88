#pragma once
// Where the time-zone data of the plant's zone lies: the system's own on
// POSIX systems, the folder "tzdata" beside the executable on Windows
// (which ships none that the date library reads). Safe from any thread
// once use_zone_data() has run.

#include <string>

namespace korlib {

// Points the date library at the zone data before its first look-up.
// Idempotent.
void use_zone_data();

// The compiled zone file (TZif) of the zone `name`, e.g. "Europe/Prague".
std::string zone_file(const std::string& name);

}  // namespace korlib
