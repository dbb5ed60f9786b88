/*
 * Finds the zone data beside the executable and hands its folder to the date library once per
 * process.
 */
#include "korlib/platform/zone_data.h"

#include <date/tz.h>

#include <mutex>

#include "korlib/platform/process.h"

namespace korlib {

namespace {

std::string zone_folder() { return executable_dir() + "\\tzdata"; }

}  // namespace

void use_zone_data() {
  static std::once_flag once;
  std::call_once(once, [] { date::set_install(zone_folder()); });
}

std::string zone_file(const std::string& name) {
  std::string path = zone_folder() + "\\zoneinfo\\" + name;
  // Zone names use forward slashes: "Europe/Prague" ends as "Europe\Prague".
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace korlib
