// The one way a shared plant file is rewritten: the new content goes to a
// temporary file in the target's directory, reaches the disk, and is then
// renamed over the target, so a reader (the plant control among them) sees
// the old file or the new one, never a cut one, even after a power loss.
// Safe from any thread for different targets; writers of one target must be
// serialised by the caller (the placement lock does so for placemnt.ini).
#pragma once

#include <string>
#include <string_view>

#include "korlib/ini.h"

namespace korlib {

// The temporary file the plant's writers use for `target`: its path with "_"
// appended (placemnt.ini -> placemnt.ini_).
std::string temp_path_for(const std::string& target);

// Writes `bytes` to `temp_path` (created or truncated; it must lie in the
// target's directory and be a regular file if it exists), checks every
// write, flushes the file to disk, closes it, renames it over `target` and
// flushes the directory.
// Throws Error(kIo) naming the file and the failed step:
//  - when opening, writing, flushing, closing or renaming fails, `target` is
//    untouched and the temporary file is removed again (unless it could not
//    be opened, or is not a regular file, in which case it is left alone);
//  - when only the final flush of the directory fails, `target` already
//    holds the new content but may lose it on a power loss.
// Throws Error(kInvalidArgument) when `temp_path` is `target` itself.
void replace_file(const std::string& target, const std::string& temp_path,
                  std::string_view bytes);

// Renders `ini` in `encoding` and replaces `target` with it via
// `temp_path` as replace_file does. A text the encoding cannot carry throws
// Error(kEncoding) naming `target`, the line and the column before any file
// is touched.
void write_ini_file(const KorConfigParser& ini, const std::string& target,
                    const std::string& temp_path, std::string_view encoding = "cp1250");
// The same through temp_path_for(target).
void write_ini_file(const KorConfigParser& ini, const std::string& target);

}  // namespace korlib
