// The plant's plain record: an ordered map with text keys whose order decides
// the order in written files. It tells a missing field from a null one, which
// the placement history relies on. Values are not thread-safe; copy to share.
#pragma once

#include <nlohmann/json.hpp>

namespace korlib {

using Record = nlohmann::ordered_json;

}  // namespace korlib
