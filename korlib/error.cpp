/*
 * Builds errors from system error numbers, keeping the number beside its text.
 */
#include "korlib/error.h"

#include <cerrno>
#include <cstring>

namespace korlib {

Error posix_error(const std::string& what, int err) {
  return Error(err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo,
               what + ": " + std::strerror(err), err);
}

// Call it directly after the failed call, before errno can change.
void throw_errno(const std::string& what) { throw posix_error(what, errno); }

}  // namespace korlib
