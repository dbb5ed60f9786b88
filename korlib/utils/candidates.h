// Searches through candidate lists of paths (the installation's standard
// locations or a caller's own): the first existing file, the first existing
// directory, the matches of the first file-name pattern that matches.
// Read the file system only and create nothing; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korlib {

// The first path that names an existing regular file (symbolic links
// followed; directories and missing paths skipped), or nothing.
std::optional<std::string> try_file(const std::vector<std::string_view>& paths);

// The first path that names an existing directory (symbolic links
// followed; a file of that name does not count), or nothing.
std::optional<std::string> try_dir(const std::vector<std::string_view>& paths);

// The existing entries (files, directories, dangling links alike) that
// match `pattern`, with the usual file-name wildcards per path component:
// "*" any run of characters within a component, "?" one character, "[...]"
// one of a set ("[!...]" none of it); a backslash is an ordinary character.
// A name beginning with "." is matched only by a component beginning with
// "." ("." and ".." never). The pattern's literal parts stay as written, so a
// relative pattern gives relative paths; a trailing "/" keeps only
// directories. Matches come in the order the directories list them, not
// sorted. A directory that is missing or cannot be listed matches nothing.
std::vector<std::string> glob_in_order(std::string_view pattern);

// For each pattern in order, its matches (glob_in_order); the first
// pattern with at least one match gives the result and later ones are not
// tried. Nothing when no pattern matches; never an empty list.
std::optional<std::vector<std::string>> try_file_glob(
    const std::vector<std::string_view>& patterns);

}  // namespace korlib
