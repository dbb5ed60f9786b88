#include "korlib/utils/candidates.h"

#include "korlib/platform/directory.h"

namespace korlib {
namespace {

bool has_wildcard(std::string_view component) {
  return component.find_first_of("*?[") != std::string_view::npos;
}

std::string joined(const std::string& base, bool first, std::string_view component) {
  if (first) return base + std::string(component);
  return base + "/" + std::string(component);
}

// The names in `dir` ("" is the working directory) that match `component`,
// appended as paths to `out` in the order the directory lists them.
void list_matches(const std::string& dir, bool first, const std::string& component,
                  std::vector<std::string>& out) {
  for (const std::string& name : matching_names(dir.empty() ? "." : dir, component)) {
    out.push_back(joined(dir, first, name));
  }
}

}  // namespace

std::optional<std::string> try_file(const std::vector<std::string_view>& paths) {
  for (auto p : paths) {
    const std::string path(p);
    if (path_kind(path) == PathKind::kFile) return path;
  }
  return std::nullopt;
}

std::optional<std::string> try_dir(const std::vector<std::string_view>& paths) {
  for (auto p : paths) {
    const std::string path(p);
    if (path_kind(path) == PathKind::kDirectory) return path;
  }
  return std::nullopt;
}

std::vector<std::string> glob_in_order(std::string_view pattern) {
  if (pattern.empty()) return {};
  // Absolute patterns start from "/", relative ones from "" (the working
  // directory), and each component is joined to what the previous matched.
  std::vector<std::string> paths = {pattern.front() == '/' ? "/" : ""};
  if (pattern.front() == '/') pattern.remove_prefix(1);
  bool first = true;
  bool unchecked = false;  // literal components joined since the last listing
  for (;;) {
    const std::size_t slash = pattern.find('/');
    const std::string component(pattern.substr(0, slash));
    std::vector<std::string> next;
    if (has_wildcard(component)) {
      // Intermediate literal parts must exist as directories to be listed;
      // opendir tells that on the way.
      for (const std::string& path : paths) list_matches(path, first, component, next);
      unchecked = false;
    } else {
      for (const std::string& path : paths)
        next.push_back(joined(path, first, component));
      unchecked = true;
    }
    paths = std::move(next);
    first = false;
    if (paths.empty() || slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  if (unchecked) {
    std::vector<std::string> existing;
    for (std::string& path : paths) {
      if (path_exists_no_follow(path)) existing.push_back(std::move(path));
    }
    paths = std::move(existing);
  }
  return paths;
}

std::optional<std::vector<std::string>> try_file_glob(
    const std::vector<std::string_view>& patterns) {
  for (auto pattern : patterns) {
    std::vector<std::string> found = glob_in_order(pattern);
    if (!found.empty()) return found;
  }
  return std::nullopt;
}

}  // namespace korlib
