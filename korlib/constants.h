// The installation's standard locations: candidate paths, in the order they
// are tried, relative entries first (resolved against the working directory,
// which lies directly under the installation root /kor300) and then the same
// places under /kor300. Constant data; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace korlib {

using Locations = std::vector<std::string_view>;

extern const Locations BASE_INI_LOCATIONS;
extern const Locations MATERIAL_INI_LOCATIONS;
extern const Locations PLACEMENT_INI_LOCATIONS;

}  // namespace korlib
