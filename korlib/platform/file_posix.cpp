// The file layer on POSIX systems: descriptors, rename and the folder
// flush as Linux offers them.
#include "korlib/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "korlib/platform/file_names.h"
#include "korlib/platform/file_support.h"
#include "korlib/platform/path.h"

namespace korlib {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void UniqueFd::close_checked(const std::string& name) {
  // Linux releases the descriptor even when close fails; EINTR comes after
  // the data was handed over, so it is no failure.
  if (fd_ >= 0 && ::close(release()) != 0 && errno != EINTR) {
    throw_errno(name + ": cannot close");
  }
}

UniqueFd open_for_reading(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one; the
  // type check below refuses it before anything is read.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno(path + ": cannot open");
  UniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(path + ": cannot read");
  if (S_ISDIR(st.st_mode)) {
    throw Error(ErrorKind::kIo, path + ": is a directory, not a file");
  }
  if (!S_ISREG(st.st_mode)) {
    throw Error(ErrorKind::kIo, path + ": not a regular file (a FIFO, socket or device)");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw_errno(path + ": cannot read");
  }
  return owned;
}

std::size_t read_some(int fd, char* buf, std::size_t n, const std::string& name) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_errno(name + ": read failed");
  }
}

std::size_t read_at(int fd, std::uint64_t offset, char* buf, std::size_t n,
                    const std::string& name) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t k = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) throw_errno(name + ": read failed");
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return got;
}

std::optional<std::uint64_t> bytes_to_end(int fd) {
  struct stat st;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &st) != 0 || at < 0 || st.st_size <= at) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size - at);
}

FileStamp stamp_of(int fd, const std::string& name) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(name + ": cannot read");
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

mode_t permissions_of(int fd, const std::string& name) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(name + ": cannot read");
  return st.st_mode & 07777;
}

void advise_sequential(int fd) {
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)fd;
#endif
}

void write_all(int fd, std::string_view bytes, const std::string& name) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(name + ": write failed");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string file_behind_links(const std::string& path) {
  std::string file = path;
  // Forty links deep, as the kernel follows them.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(file.c_str(), to.data(), to.size());
    if (n < 0) throw_errno(path + ": cannot read the link " + file);
    // A link that grew meanwhile is read again.
    if (static_cast<std::size_t>(n) == to.size()) continue;
    to.resize(static_cast<std::size_t>(n));
    file = to.starts_with('/') ? to : directory_of(file) + "/" + to;
  }
  throw posix_error(path + ": cannot follow its links", ELOOP);
}

void sync_directory_of(const std::string& path) {
  const std::string dir = directory_of(path);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw_errno(dir + ": cannot open the directory to flush it");
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    throw_errno(dir + ": cannot flush the directory");
  }
}

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {
  if (target_.empty() || target_.back() == '/') {
    throw Error(ErrorKind::kInvalidArgument,
                "cannot replace '" + target_ + "': not a file name");
  }
  // A rename over a link would put a plain file in the link's place and
  // leave the file it links to, which others read, on the old content.
  file_ = file_behind_links(target_);
  name_ = replaced_file_name(file_, target_);
  for (int attempt = 0;; ++attempt) {
    temp_ = temporary_name_for(file_);
    // O_EXCL with O_NOFOLLOW: the name is new, so nothing planted under it
    // (a link, another writer's file) is ever written through.
    const int fd =
        ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_.reset(fd);
      return;
    }
    if ((errno != EEXIST && errno != EINTR) || attempt == 100) {
      throw_errno(temp_ + ": cannot create the temporary file for " + name_);
    }
  }
}

FileReplacement::~FileReplacement() {
  if (done_) return;
  fd_.reset();
  ::unlink(temp_.c_str());
}

void FileReplacement::append(std::string_view bytes) {
  write_all(fd_.get(), bytes, temp_ + " (the temporary file for " + name_ + ")");
}

void FileReplacement::commit(std::optional<mode_t> mode) {
  // The rename needs only the folder's permission; a file its owner made
  // read only is kept as editors keep it, for root as for anyone.
  struct stat st;
  if (::stat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 0222) == 0) {
    throw posix_error(name_ + ": the file is read only (mode " +
                          std::to_string((st.st_mode >> 6) & 7) +
                          std::to_string((st.st_mode >> 3) & 7) +
                          std::to_string(st.st_mode & 7) + "), not replaced",
                      EACCES);
  }
  close_temporary(mode);
  if (::rename(temp_.c_str(), file_.c_str()) != 0) {
    throw_errno(name_ + ": cannot replace it with " + temp_);
  }
  done_ = true;
  sync_directory_of(file_);
}

bool FileReplacement::commit_if_absent(std::optional<mode_t> mode) {
  close_temporary(mode);
  // The check and the rename are one step, so a file that another program
  // creates meanwhile is never replaced. A file system that cannot rename
  // that way gets a hard link, which fails in the same way when the name
  // is taken.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) {
      throw_errno(name_ + ": cannot put " + temp_ + " in its place");
    }
    if (::link(temp_.c_str(), file_.c_str()) != 0) {
      if (errno == EEXIST) return false;
      throw_errno(name_ + ": cannot put " + temp_ + " in its place");
    }
    ::unlink(temp_.c_str());
  }
  done_ = true;
  sync_directory_of(file_);
  return true;
}

void FileReplacement::close_temporary(std::optional<mode_t> mode) {
  const std::string what = temp_ + " (the temporary file for " + name_ + ")";
  if (::fsync(fd_.get()) != 0) throw_errno(what + ": cannot flush it to disk");
  struct stat old;
  if (!mode && ::stat(file_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    // Keeping the owner needs the right to give files away; without it the
    // new file belongs to this process, as any file it creates.
    if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      throw_errno(what + ": cannot give it the owner of the file");
    }
  }
  if (mode && ::fchmod(fd_.get(), *mode) != 0) {
    throw_errno(what + ": cannot give it the permissions of the file");
  }
  fd_.close_checked(what);
}

void check_replaceable(const std::string& target) {
  const std::string file = file_behind_links(target);
  const std::string name = replaced_file_name(file, target);
  const std::string dir = directory_of(file);
  // The temporary file is made in the folder and renamed there.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    throw_errno(dir + ": the folder of " + name + " takes no new file");
  }
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    throw posix_error(name + ": the file is read only", EACCES);
  }
}

std::vector<AgedFile> aged_files_in(const std::string& dir,
                                    const std::function<bool(std::string_view)>& wanted) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return {};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (wanted(entry->d_name)) names.push_back(entry->d_name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  std::vector<AgedFile> out;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.push_back(
        {path, static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                   static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9});
  }
  return out;
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw_errno(path + ": cannot remove it");
  }
}

}  // namespace korlib
