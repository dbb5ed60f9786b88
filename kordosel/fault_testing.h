// Test support for the fault tests of the save: a file made immutable (no
// write, rename over it or delete succeeds, for root too) and a small file
// system of its own that fills up. Both are undone when they go. Test code
// only; both need root, as the test run has.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kordosel::testing {

// Sets the immutable attribute of `path` while it lives. ok() is false (and
// why() says why) where the file system or the privileges do not allow it.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::string path) : path_(std::move(path)) { ok_ = set(true); }
  ~ImmutableFile() {
    if (ok_) set(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool set(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open");
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int e = errno;
    ::close(fd);
    errno = e;
    return done || fail("set the immutable attribute of");
  }
  bool fail(const char* what) {
    why_ = std::string("cannot ") + what + " " + path_ + ": " + std::strerror(errno);
    return false;
  }

  std::string path_;
  std::string why_;
  bool ok_ = false;
};

// A tmpfs of `bytes` mounted on a new folder under /tmp while it lives.
// fill() takes all the space that is left, free() gives it back.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    char tmpl[] = "/tmp/dosel-disk-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    root_ = tmpl;
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", tmpl, "tmpfs", 0, opts.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void fill() {
    const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last page may have taken a part of a block: fill it to the byte.
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
  }
  void free() { std::filesystem::remove(path("filler")); }

 private:
  std::string root_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace kordosel::testing
