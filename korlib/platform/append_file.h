#pragma once
// One line appended to a shared file (the placement history) so that the
// file never keeps a piece of it: opened before anything else changes,
// written in one call, a piece that a full disk cut short taken back,
// flushed to the disk, closed. An AppendFile belongs to one thread.

#include <string>
#include <string_view>

#include "korlib/file.h"

namespace korlib {

class AppendFile {
 public:
  // Opens `path` for appending, created when missing. Refuses, with
  // Error kIo naming it, a symbolic link in its place (never appended
  // through), a FIFO, a folder or a device; nothing is created then.
  explicit AppendFile(std::string path);
  // A file that this object created and that still holds nothing is
  // removed again.
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes `bytes` at the end in one call, flushes them to the disk and
  // closes the file. Throws Error kIo "PATH: cannot append a line" when the
  // write fails or is cut short (the piece is taken back unless another
  // writer appended since) and "PATH: cannot flush the appended line".
  void append_whole(std::string_view bytes);

  bool is_open() const { return static_cast<bool>(fd_); }

 private:
  std::string path_;
  UniqueFd fd_;
  bool created_ = false;
};

}  // namespace korlib
