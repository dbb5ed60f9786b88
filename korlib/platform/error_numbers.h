#pragma once
// Error numbers that not every system has. Pure; safe from any thread.

#include <cerrno>

namespace korlib {

// Whether `err` says that the disk, or the user's share of it, is full.
inline bool is_disk_full_error(int err) {
#ifdef EDQUOT
  if (err == EDQUOT) return true;
#endif
  return err == ENOSPC;
}

}  // namespace korlib
