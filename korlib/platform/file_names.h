#pragma once
// The names of a replacement's temporary files, shared by both halves of the
// file layer: the replaced file's name, "_" and six random letters or
// digits. Safe from any thread.

#include <string>
#include <string_view>

namespace korlib {

// A new temporary file name for a replacement of `file`, different in every
// call, thread and process.
std::string temporary_name_for(const std::string& file);

// How messages name the file `file` that a replacement of `target`
// replaces: "FILE", or "FILE (linked from TARGET)" when a link led there.
std::string replaced_file_name(const std::string& file, const std::string& target);

// Whether `name` is a temporary file name of a replacement of the file
// named `base`.
bool is_temporary_name(std::string_view name, std::string_view base);

}  // namespace korlib
