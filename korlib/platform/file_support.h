#pragma once
// What the common part of the file layer (file.cpp) asks of the system that
// only the system knows. Safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korlib {

// The bytes between the file position of `fd` and the end of the file, when
// the system tells them: a whole read takes its buffer at once. Nothing when
// the size is not known or the position lies at or past the end.
std::optional<std::uint64_t> bytes_to_end(int fd);

// A regular file of a folder and the seconds since it was last written.
struct AgedFile {
  std::string path;  // the folder, the system's separator and the name
  double age_seconds = 0;
};

// The regular files in the folder `dir` (links and folders left out) whose
// name `wanted` accepts, in name order. Nothing when the folder cannot be
// listed.
std::vector<AgedFile> aged_files_in(const std::string& dir,
                                    const std::function<bool(std::string_view)>& wanted);

// Removes the file `path`; one that is gone already needs nothing. Throws
// Error naming it ("PATH: cannot remove it") when the system refuses.
void remove_file(const std::string& path);

}  // namespace korlib
