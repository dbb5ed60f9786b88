#include "korlib/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace korlib {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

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

std::string read_to_end(int fd, const std::string& name) {
  struct stat st;
  std::string data;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &st) == 0 && at >= 0 && st.st_size > at) {
    data.resize(static_cast<std::size_t>(st.st_size - at) +
                1);  // +1 sees the end at once
  } else {
    data.resize(4096);
  }
  std::size_t size = 0;
  for (;;) {
    if (size == data.size()) data.resize(data.size() * 2);
    const std::size_t n = read_some(fd, data.data() + size, data.size() - size, name);
    if (n == 0) break;
    size += n;
  }
  data.resize(size);
  return data;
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

std::optional<std::string> read_file_if_exists(const std::string& path) {
  UniqueFd fd;
  try {
    fd = open_for_reading(path);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kNotFound) return std::nullopt;
    throw;
  }
  struct stat st;
  std::string data;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    data.resize(static_cast<std::size_t>(st.st_size) + 1);  // +1 sees the end at once
  } else {
    data.resize(4096);
  }
  std::size_t size = 0;
  for (;;) {
    if (size == data.size()) data.resize(data.size() * 2);
    const std::size_t n =
        read_some(fd.get(), data.data() + size, data.size() - size, path);
    if (n == 0) break;
    size += n;
  }
  data.resize(size);
  return data;
}

std::string read_whole_file(const std::string& path) {
  auto data = read_file_if_exists(path);
  if (!data) throw Error(ErrorKind::kNotFound, path + ": no such file");
  return std::move(*data);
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

namespace {

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Six letters or digits, different in every thread and process.
std::string random_suffix() {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   (static_cast<std::uint64_t>(::getpid()) << 32)};
  std::string s(6, ' ');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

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
  for (int attempt = 0;; ++attempt) {
    temp_ = target_ + "_" + random_suffix();
    // O_EXCL with O_NOFOLLOW: the name is new, so nothing planted under it
    // (a link, another writer's file) is ever written through.
    const int fd =
        ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_.reset(fd);
      return;
    }
    if ((errno != EEXIST && errno != EINTR) || attempt == 100) {
      throw_errno(temp_ + ": cannot create the temporary file for " + target_);
    }
  }
}

FileReplacement::~FileReplacement() {
  if (done_) return;
  fd_.reset();
  ::unlink(temp_.c_str());
}

void FileReplacement::append(std::string_view bytes) {
  write_all(fd_.get(), bytes, temp_ + " (the temporary file for " + target_ + ")");
}

void FileReplacement::commit(std::optional<mode_t> mode) {
  close_temporary(mode);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw_errno(target_ + ": cannot replace it with " + temp_);
  }
  done_ = true;
  sync_directory_of(target_);
}

bool FileReplacement::commit_if_absent(std::optional<mode_t> mode) {
  close_temporary(mode);
  // The check and the rename are one step, so a file that another program
  // creates meanwhile is never replaced. A file system that cannot rename
  // that way gets a hard link, which fails in the same way when the name
  // is taken.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) {
      throw_errno(target_ + ": cannot put " + temp_ + " in its place");
    }
    if (::link(temp_.c_str(), target_.c_str()) != 0) {
      if (errno == EEXIST) return false;
      throw_errno(target_ + ": cannot put " + temp_ + " in its place");
    }
    ::unlink(temp_.c_str());
  }
  done_ = true;
  sync_directory_of(target_);
  return true;
}

void FileReplacement::close_temporary(std::optional<mode_t> mode) {
  const std::string what = temp_ + " (the temporary file for " + target_ + ")";
  if (::fsync(fd_.get()) != 0) throw_errno(what + ": cannot flush it to disk");
  struct stat old;
  if (!mode && ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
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

void FileReplacement::keep_temporary() {
  done_ = true;
  fd_.reset();
}

void replace_file(const std::string& target, std::string_view bytes) {
  FileReplacement file(target);
  file.append(bytes);
  file.commit();
}

}  // namespace korlib
