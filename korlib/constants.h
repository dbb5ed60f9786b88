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

// Files of the plant's settings and parameter captions (try_file).
extern const Locations PARAMETERS_INI_LOCATIONS;
extern const Locations SETTINGS_INI_LOCATIONS;
extern const Locations PARAM_CAPTIONS_LOCATIONS;

// The operators who may sign in on the operator page (try_file).
extern const Locations OPERATORS_INI_LOCATIONS;

// File-name patterns of the signal recordings, five forms per directory
// (.dat, .jsons, .jsons.xz, .msgpack, .msgpack.xz) (try_file_glob).
extern const Locations SIGNALS_DAT_LOCATIONS;

// The communication directories between the plant control, the dispatch
// and the management programs (try_dir).
extern const Locations CTR_MAN_LOCATIONS;
extern const Locations DIS_MAN_LOCATIONS;
extern const Locations MAN_CTR_LOCATIONS;
extern const Locations MAN_DIS_LOCATIONS;

}  // namespace korlib
