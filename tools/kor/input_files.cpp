#include "tools/kor/input_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "korlib/error.h"

namespace kor {

void require_readable_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
    korlib::throw_errno(path + ": cannot read the file");
  }
  if (S_ISDIR(st.st_mode)) {
    throw korlib::Error(korlib::ErrorKind::kInvalidArgument, path + ": is a directory");
  }
}

}  // namespace kor
