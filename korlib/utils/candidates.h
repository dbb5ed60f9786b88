// Searches through candidate lists of paths. Reads the file system only;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korlib {

// The first path that names an existing regular file (symbolic links
// followed; directories and missing paths skipped), or nothing.
std::optional<std::string> try_file(const std::vector<std::string_view>& paths);

}  // namespace korlib
