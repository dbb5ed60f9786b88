// The file layer under every reader and writer of the plant's files: an
// owned descriptor, reading a whole regular file, writing all bytes, and
// replacing a file whole through a fresh temporary file beside it. Failures
// are korlib::Error through the one mapping of error numbers (error.h). Functions keep
// nothing between calls and are safe from any thread; a FileReplacement
// belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korlib/error.h"

namespace korlib {

// A descriptor closed when the owner goes away. Moves, never copies.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (errors of close are not reported: use
  // close_checked where the data must have reached the file).
  void reset(int fd = -1);
  // Closes the descriptor held; throws posix_error naming `name` when close
  // reports a failure.
  void close_checked(const std::string& name);

 private:
  int fd_ = -1;
};

// Opens `path` for reading, never blocking: a FIFO or a device in the file's
// place is refused before anything is read from it. Throws Error kNotFound
// when the file does not exist, kIo when it is not a regular file or the
// system refuses it (no permission, a directory), naming `path`.
UniqueFd open_for_reading(const std::string& path);

// The whole content of the regular file `path`, or nothing when no file of
// that name exists. A file that exists but cannot be read (a directory, a
// FIFO, no permission, a read error) throws Error kIo naming it: an existing
// file is never taken as empty.
std::optional<std::string> read_file_if_exists(const std::string& path);
// The same, but a missing file throws Error kNotFound naming it.
std::string read_whole_file(const std::string& path);

// Reads up to `n` bytes into `buf`, retrying when a signal interrupts;
// 0 at the end. Throws Error kIo naming `name`.
std::size_t read_some(int fd, char* buf, std::size_t n, const std::string& name);

// Reads up to `n` bytes at `offset` without moving the file position,
// retrying when a signal interrupts; fewer only at the end. Throws Error kIo
// naming `name`.
std::size_t read_at(int fd, std::uint64_t offset, char* buf, std::size_t n,
                    const std::string& name);

// Everything from the file position of `fd` to its end. Throws Error kIo
// naming `name`.
std::string read_to_end(int fd, const std::string& name);

// What tells one version of a file from another without reading it: a
// rename puts another inode in its place, a rewrite in place changes the
// size or the modification and change times (in nanoseconds).
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the open file `fd`. Throws Error kIo naming `name`.
FileStamp stamp_of(int fd, const std::string& name);

// The permission bits (07777) of the open file `fd`, which a copy gives
// its own file. Windows keeps one permission of a file's own: a read-only
// file has 0444, any other 0666. Throws Error kIo naming `name`.
mode_t permissions_of(int fd, const std::string& name);

// Tells the system that `fd` is read once from start to end, so that it
// reads ahead. A hint: systems that take none are left as they are.
void advise_sequential(int fd);

// Writes every byte, retrying short writes and interrupted calls. Throws
// Error kIo naming `name`; part of the bytes may have been written then.
void write_all(int fd, std::string_view bytes, const std::string& name);

// Flushes the directory that holds `path`, so that a rename or a new name in
// it survives a power loss. File systems that cannot flush a directory
// (EINVAL) are accepted. Throws Error kIo naming the directory.
void sync_directory_of(const std::string& path);

// The file that `path` names with its symbolic links followed (a relative
// link from the link's folder): `path` itself when it is no link or does
// not exist; the link's target, existing or not, when it is one. Throws
// Error kIo naming `path` for a loop of links.
std::string file_behind_links(const std::string& path);

// A new version of `target` that is written first and then takes the
// target's place whole. When `target` is a symbolic link (installations
// link plant files into shared folders), the file it links to is replaced
// and the link stays. The bytes go to a temporary file beside the replaced
// file whose name is that file's, "_" and six random letters; it is created
// new (never through an existing name or a link) with the default
// permissions, so that two writers of one target, in one process or in
// several, each have their own temporary file and a reader sees one whole
// version or another, never a cut or mixed one.
class FileReplacement {
 public:
  // Creates the temporary file. Throws Error kIo naming it.
  explicit FileReplacement(std::string target);
  // Removes the temporary file unless commit() or keep_temporary() ran.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Appends bytes to the temporary file. Throws Error kIo naming it.
  void append(std::string_view bytes);

  // Flushes the temporary file to disk, gives it the permissions `mode`
  // (by default those of the existing target, and its owner where the
  // process may), closes it, renames it over the target and flushes the
  // directory. A target that is read only (no write permission bit at all,
  // which holds for root too, as editors keep it) is refused with
  // Error kIo of EACCES naming it. Throws Error kIo naming the file and the
  // failed step: up to the rename the target is untouched and the temporary
  // file is removed; when only the directory flush fails the target already
  // holds the new content but may lose it on a power loss.
  void commit(std::optional<mode_t> mode = std::nullopt);

  // As commit(), but only when no file of the target's name exists at the
  // moment of the rename; returns false, leaving that file untouched and
  // removing the temporary file, when one does.
  bool commit_if_absent(std::optional<mode_t> mode = std::nullopt);

  // Closes the temporary file and leaves it in place with what was written
  // so far (a recording cut short stays readable); the target is untouched.
  void keep_temporary();

  const std::string& temporary_path() const { return temp_; }
  const std::string& target() const { return target_; }
  // The file that is replaced: the target, or the file it links to.
  const std::string& replaced_file() const { return file_; }

 private:
  // Flushes, gives the permissions and owner and closes the temporary file.
  void close_temporary(std::optional<mode_t> mode);

  std::string target_;
  std::string file_;  // target_ with its links followed
  std::string name_;  // the target for messages: "F" or "F (linked from T)"
  std::string temp_;
  UniqueFd fd_;
  bool done_ = false;
};

// Replaces `target` with `bytes` through a FileReplacement. Throws as
// FileReplacement does; on any failure the target is untouched (save the
// directory flush) and no temporary file remains.
void replace_file(const std::string& target, std::string_view bytes);

// Throws Error kIo naming the cause when a replacement of `target` would
// fail for what the file system allows this process: the folder of the
// replaced file takes no new file (no write or search permission, a
// read-only file system) or the file is read only. Lets a program warn at
// start-up instead of failing at its first save; the save checks again.
void check_replaceable(const std::string& target);

// A temporary file that a replacement left behind (its writer was killed
// between creating and renaming it).
struct LeftTemporary {
  std::string path;
  double age_seconds = 0;  // since it was last written
  std::string error;       // why it could not be removed; empty when removed
};

// Removes the temporary files of replacements of `target` (its name, "_"
// and six letters or digits, beside the replaced file and beside a link to
// it) that are regular files last written more than `min_age_seconds` ago;
// younger ones may belong to a replacement under way in another process.
// Returns what was found, in name order. A folder that cannot be listed
// gives nothing.
std::vector<LeftTemporary> remove_left_temporaries(const std::string& target,
                                                   double min_age_seconds);

}  // namespace korlib
