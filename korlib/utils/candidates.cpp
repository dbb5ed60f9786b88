#include "korlib/utils/candidates.h"

#include <sys/stat.h>

namespace korlib {

std::optional<std::string> try_file(const std::vector<std::string_view>& paths) {
  for (auto p : paths) {
    const std::string path(p);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::nullopt;
}

}  // namespace korlib
