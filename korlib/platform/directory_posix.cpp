/*
 * Answers the path questions with stat and lstat and lists folders with opendir and readdir. The
 * two listings walk a folder alike but differ on failure: the wildcard search treats a folder it
 * cannot open as empty, while the full listing throws.
 */
#include "korlib/platform/directory.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "korlib/error.h"

namespace korlib {

PathKind path_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::kNone;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

bool path_exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> matching_names(const std::string& dir,
                                        const std::string& pattern) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // FNM_PERIOD lets only a literal dot match a leading dot, so "*" passes over ".profile";
    // FNM_NOESCAPE leaves a backslash an ordinary character.
    if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD | FNM_NOESCAPE) == 0) {
      out.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  return out;
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw_errno(dir);
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno first tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      out.emplace_back(e->d_name);
    }
  }
  // Saved before closedir, which may change errno.
  const int err = errno;
  ::closedir(d);
  if (err != 0) throw posix_error("cannot list " + dir, err);
  return out;
}

}  // namespace korlib
