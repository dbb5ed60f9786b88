// Checks of the files a plant engineer names on the kor command line. The
// library reads a missing INI file as an empty one; on the command line a
// mistyped path must be reported, not taken for an empty plant.
#pragma once

#include <string>

namespace kor {

// Throws korlib::Error (kIo) naming `path` when it cannot be read, and
// (kInvalidArgument) when it is a directory.
void require_readable_file(const std::string& path);

}  // namespace kor
