#include "korlib/platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korlib {

AppendFile::AppendFile(std::string path) : path_(std::move(path)) {
  // O_NOFOLLOW: a link in the file's place is refused, never appended
  // through; O_NONBLOCK: a FIFO without a reader fails at once. A missing
  // file is created with O_EXCL, so that only the file made here is ever
  // removed again.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (;;) {
    fd_.reset(::open(path_.c_str(), kFlags));
    if (fd_ || errno != ENOENT) break;
    fd_.reset(::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    if (fd_) {
      created_ = true;
      break;
    }
    if (errno != EEXIST) break;  // made meanwhile by another writer: open that
  }
  if (!fd_) {
    const int e = errno;
    throw posix_error(path_ + (e == ELOOP ? ": cannot append to a symbolic link"
                                          : ": cannot open for appending"),
                      e);
  }
  // A FIFO that has a reader opens: refuse it and every other kind of
  // non-regular file, which could never keep a line.
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) throw_errno(path_ + ": cannot open for appending");
  if (!S_ISREG(st.st_mode)) {
    throw Error(ErrorKind::kIo, path_ + ": cannot append a line: not a regular file");
  }
}

AppendFile::~AppendFile() {
  if (!created_ || !fd_) return;
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0 && st.st_size == 0) (void)::unlink(path_.c_str());
}

void AppendFile::append_whole(std::string_view bytes) {
  ssize_t put;
  do {
    put = ::write(fd_.get(), bytes.data(), bytes.size());
  } while (put < 0 && errno == EINTR);
  if (put == static_cast<ssize_t>(bytes.size())) {
    // The line reaches the disk before the caller goes on: a save is
    // answered only once its history line survives a power loss.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) {
      throw_errno(path_ + ": cannot flush the appended line");
    }
    fd_.close_checked(path_);
    return;
  }
  const int e = put < 0 ? errno : ENOSPC;
  if (put > 0) {
    // A full disk cut the line short. Take the piece back so that the file
    // still ends with a whole line, unless another writer appended since.
    struct stat st;
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (end >= put && ::fstat(fd_.get(), &st) == 0 && st.st_size == end) {
      (void)::ftruncate(fd_.get(), end - put);
    }
  }
  throw posix_error(path_ + ": cannot append a line", e);
}

}  // namespace korlib
