#pragma once
// What the candidate searches ask of the file system: what kind of thing a
// name is and which names of a folder match a wildcard. Letter case is
// compared as the system's file names compare it: exactly on POSIX,
// without regard to case on Windows. Safe from any thread.

#include <string>
#include <vector>

namespace korlib {

enum class PathKind { kNone, kFile, kDirectory, kOther };

// The kind of what `path` names, its links followed; kNone when nothing
// (or a broken link) is there or it cannot be looked at.
PathKind path_kind(const std::string& path);

// Whether anything, a broken link included, has the name `path`.
bool path_exists_no_follow(const std::string& path);

// The names in the folder `dir` ("." is the working directory), "." and
// ".." left out, that match the wildcard `pattern` (wildcard.h), in the
// order the folder lists them. A folder that cannot be listed gives none.
std::vector<std::string> matching_names(const std::string& dir,
                                        const std::string& pattern);

// Every name in the folder `dir`, "." and ".." left out, in the order the
// folder lists them. Throws Error (kNotFound, kIo) naming `dir` when it
// cannot be listed.
std::vector<std::string> folder_names(const std::string& dir);

}  // namespace korlib
