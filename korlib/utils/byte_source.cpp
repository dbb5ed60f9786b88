#include "korlib/utils/byte_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korlib/error.h"

namespace korlib {
namespace {

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& fn) : name_(fn) {
    fd_ = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      const int e = errno;
      throw Error(e == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo,
                  fn + ": cannot open: " + std::strerror(e));
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  }
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t read(char* buf, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw_errno(name_ + ": read failed");
    }
  }
  const std::string& name() const override { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
};

class StreamSource : public ByteSource {
 public:
  StreamSource(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
  std::size_t read(char* buf, std::size_t n) override {
    if (!in_.good()) {
      if (in_.bad()) throw Error(ErrorKind::kIo, name_ + ": read failed");
      return 0;
    }
    in_.read(buf, static_cast<std::streamsize>(n));
    if (in_.bad()) throw Error(ErrorKind::kIo, name_ + ": read failed");
    return static_cast<std::size_t>(in_.gcount());
  }
  const std::string& name() const override { return name_; }

 private:
  std::istream& in_;
  std::string name_;
};

}  // namespace

std::unique_ptr<ByteSource> open_file_source(const std::string& fn) {
  return std::make_unique<FileSource>(fn);
}

std::unique_ptr<ByteSource> stream_source(std::istream& in, std::string name) {
  return std::make_unique<StreamSource>(in, std::move(name));
}

}  // namespace korlib
