#include "korlib/error.h"

#include <cerrno>
#include <cstring>

namespace korlib {

void throw_errno(const std::string& what) {
  const int e = errno;
  throw Error(ErrorKind::kIo, what + ": " + std::strerror(e));
}

}  // namespace korlib
