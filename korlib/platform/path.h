#pragma once
// How the system spells paths: the folder separators it takes. Windows
// takes "\" beside "/"; elsewhere "\" is an ordinary letter of a name.
// Constants and pure functions; safe from any thread.

#include <string>
#include <string_view>

namespace korlib {

#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

inline bool is_path_separator(char c) {
  return kPathSeparators.find(c) != std::string_view::npos;
}

// The folder part of `path` without its last separator: "." for a bare
// name, "/" for a name directly in the root.
inline std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// The last component of `path`.
inline std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace korlib
