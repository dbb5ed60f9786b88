#include "korlib/platform/zone_data.h"

namespace korlib {

void use_zone_data() {
  // The date library reads the system's zone data by itself.
}

std::string zone_file(const std::string& name) { return "/usr/share/zoneinfo/" + name; }

}  // namespace korlib
