// The plant's plain record: an ordered map with text keys whose order decides
// the order in written files. It tells a missing field from a null one, which
// the placement history relies on. Objects find their members through a hash
// index (korlib/ordered_hash_map.h), so wide documents build in linear time.
// Values are not thread-safe to change; a const value may be read from
// several threads.
#pragma once

#include <nlohmann/json.hpp>

#include "korlib/ordered_hash_map.h"

namespace korlib {

using Record = nlohmann::basic_json<OrderedHashMap>;

}  // namespace korlib
