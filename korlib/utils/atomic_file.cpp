/*
 * Swaps new content into a file by way of a second file and a rename. The order of steps matters:
 * refuse an alias of the target, open, write, flush, close, rename, flush the directory. From the
 * first write up to the rename, a failure removes the temporary file and throws with the errno of
 * the failed step. The INI writers render all bytes before handing them over, so an encoding error
 * arises before a file is opened.
 */
#include "korlib/utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "korlib/error.h"

namespace korlib {
namespace {

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes the descriptor and removes the temporary file, keeping errno of the
// failure that led here for the message.
void discard(int fd, const std::string& temp_path) {
  const int e = errno;
  if (fd >= 0) ::close(fd);
  ::unlink(temp_path.c_str());
  errno = e;
}

// The rename is a change to the directory, so flushing the file alone would not make it durable.
void sync_directory(const std::string& target) {
  const std::string dir = directory_of(target);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw_errno(target + ": replaced, but cannot open its directory to flush it");
  // Some file systems cannot flush a directory (EINVAL); the rename stands.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int e = errno;
    ::close(fd);
    errno = e;
    throw_errno(target + ": replaced, but flushing its directory failed");
  }
  ::close(fd);
}

}  // namespace

std::string temp_path_for(const std::string& target) { return target + "_"; }

void replace_file(const std::string& target, const std::string& temp_path,
                  std::string_view bytes) {
  struct stat target_st, temp_st;
  // Comparing device and inode also catches a hard or symbolic link to the target, which O_TRUNC
  // below would empty. When either file does not exist yet, stat fails and the check passes.
  if (temp_path == target ||
      (::stat(target.c_str(), &target_st) == 0 &&
       ::stat(temp_path.c_str(), &temp_st) == 0 && target_st.st_dev == temp_st.st_dev &&
       target_st.st_ino == temp_st.st_ino)) {
    throw Error(ErrorKind::kInvalidArgument,
                target + ": the temporary file " + temp_path + " is the file itself");
  }

  int fd;
  do {
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno(temp_path + ": cannot open the temporary file for " + target);
  if (::fstat(fd, &temp_st) != 0 || !S_ISREG(temp_st.st_mode)) {
    ::close(fd);
    throw Error(ErrorKind::kIo, temp_path + ": the temporary file for " + target +
                                    " is not a regular file");
  }

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked: of 100 bytes with 60 taken, the next turn offers the
  // other 40. Empty input skips the loop and leaves an empty file.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      discard(fd, temp_path);
      throw_errno(temp_path + ": writing the temporary file for " + target + " failed");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Without this flush before the rename, a power loss could leave the target's name on incomplete
  // content.
  if (::fsync(fd) != 0) {
    discard(fd, temp_path);
    throw_errno(temp_path + ": flushing the temporary file for " + target + " failed");
  }
  // Linux releases the descriptor even when close reports an error, so discard gets -1 and does
  // not close it again.
  if (::close(fd) != 0 && errno != EINTR) {  // the data is on disk already
    discard(-1, temp_path);
    throw_errno(temp_path + ": closing the temporary file for " + target + " failed");
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    discard(-1, temp_path);
    throw_errno(target + ": cannot replace it with " + temp_path);
  }
  sync_directory(target);
}

void write_ini_file(const KorConfigParser& ini, const std::string& target,
                    const std::string& temp_path, std::string_view encoding) {
  const std::string bytes = ini.to_bytes(encoding, target);
  replace_file(target, temp_path, bytes);
}

void write_ini_file(const KorConfigParser& ini, const std::string& target) {
  write_ini_file(ini, target, temp_path_for(target));
}

}  // namespace korlib
