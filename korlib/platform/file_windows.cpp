// The file layer on Windows: wide-character calls on UTF-8 paths, CRT
// descriptors in binary mode over handles opened with the sharing the plant
// control needs, a rename by handle with POSIX semantics (MoveFileExW where
// the system lacks it) for the replacement, reparse-point checks where
// POSIX refuses to follow a link.
#include "korlib/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "korlib/platform/file_names.h"
#include "korlib/platform/file_support.h"
#include "korlib/platform/path.h"
#include "korlib/platform/retry.h"
#include "korlib/platform/win32_support.h"

namespace korlib {

using win32::throw_last_error;
using win32::to_wide;

namespace {

// Every file dosel only reads is opened with full sharing, so that the
// plant control may read, write, rename and delete it meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A CRT descriptor that owns `h`, binary (no byte is ever translated).
UniqueFd adopt(HANDLE h, int flags, const std::string& name) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    throw posix_error(name + ": cannot open", EMFILE);
  }
  return UniqueFd(fd);
}

// 100 ns steps since 1601 to nanoseconds since 1970.
std::int64_t unix_ns(std::int64_t filetime) {
  return (filetime - 116444736000000000LL) * 100;
}

std::int64_t as_int(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

DWORD attributes_of(const std::string& path) {
  return ::GetFileAttributesW(to_wide(path).c_str());
}

bool is_read_only_file(const std::string& path) {
  const DWORD a = attributes_of(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
         (a & FILE_ATTRIBUTE_READONLY);
}

// Whether a rename refused with `code` may succeed a moment later: another
// program holds the file open without delete sharing.
bool is_transient(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION;
}

// The full path of `path`, as a rename by handle takes it.
std::wstring full_path_of(const std::wstring& path) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()),
                                       buf.data(), nullptr);
    if (n == 0) return path;
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);
  }
}

// Puts the file `from` in the place of `to`, once; returns 0 or the system's
// error code. First by handle with POSIX semantics (Windows 10 1709 and
// later, on NTFS): the name shows the new file at once while a program that
// opened the old one with delete sharing, the plant control reading
// placemnt.ini, goes on reading the old bytes, as a rename does on Linux.
// Where the system or the file system lacks that (FAT, older shares), the
// classic MoveFileExW, which is refused while anyone holds the old file open.
DWORD rename_over(const std::wstring& from, const std::wstring& to) {
  HANDLE h = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const DWORD code = win32::rename_replacing_posix(h, full_path_of(to));
    ::CloseHandle(h);
    if (code == 0) return 0;
    const bool unsupported =
        code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_INVALID_FUNCTION;
    if (!unsupported) return code;
  }
  if (::MoveFileExW(from.c_str(), to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return ::GetLastError();
}

// The path the open handle `h` names, all links resolved, without the
// "\\?\" prefix.
std::string final_path(HANDLE h, const std::string& name) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) throw_last_error(name + ": cannot follow its links");
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  std::wstring_view path = buf;
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    return "\\\\" + win32::from_wide(path.substr(8));
  }
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  return win32::from_wide(path);
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

void UniqueFd::close_checked(const std::string& name) {
  if (fd_ >= 0 && ::_close(release()) != 0) throw_errno(name + ": cannot close");
}

UniqueFd open_for_reading(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is refused by
  // its type below and not taken for a file we may not read.
  HANDLE h = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error(path + ": cannot open");
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    throw win32::windows_error(path + ": cannot read", code);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::CloseHandle(h);
    throw Error(ErrorKind::kIo, path + ": is a directory, not a file");
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    throw Error(ErrorKind::kIo, path + ": not a regular file (a FIFO, socket or device)");
  }
  return adopt(h, _O_RDONLY, path);
}

std::size_t read_some(int fd, char* buf, std::size_t n, const std::string& name) {
  const int got =
      ::_read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
  if (got < 0) throw_errno(name + ": read failed");
  return static_cast<std::size_t>(got);
}

std::size_t read_at(int fd, std::uint64_t offset, char* buf, std::size_t n,
                    const std::string& name) {
  // ReadFile at an offset moves the file position of a synchronous handle:
  // it is put back, as pread leaves it.
  const __int64 position = ::_lseeki64(fd, 0, SEEK_CUR);
  HANDLE h = handle_of(fd);
  std::size_t got = 0;
  while (got < n) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD k = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    if (!::ReadFile(h, buf + got, want, &k, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw_last_error(name + ": read failed");
    }
    if (k == 0) break;
    got += k;
  }
  if (position >= 0) ::_lseeki64(fd, position, SEEK_SET);
  return got;
}

std::optional<std::uint64_t> bytes_to_end(int fd) {
  LARGE_INTEGER size;
  const __int64 at = ::_lseeki64(fd, 0, SEEK_CUR);
  if (!::GetFileSizeEx(handle_of(fd), &size) || at < 0 || size.QuadPart <= at) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart - at);
}

FileStamp stamp_of(int fd, const std::string& name) {
  HANDLE h = handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(h, &info) ||
      !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    throw_last_error(name + ": cannot read");
  }
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
          unix_ns(as_int(info.ftLastWriteTime)), unix_ns(basic.ChangeTime.QuadPart)};
}

mode_t permissions_of(int fd, const std::string& name) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle_of(fd), &info)) {
    throw_last_error(name + ": cannot read");
  }
  return info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
}

void advise_sequential(int) {
  // Windows reads ahead on its own for a file read from start to end.
}

void write_all(int fd, std::string_view bytes, const std::string& name) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const int n =
        ::_write(fd, p, static_cast<unsigned>(std::min<std::size_t>(left, 1u << 30)));
    if (n < 0) throw_errno(name + ": write failed");
    if (n == 0) throw posix_error(name + ": write failed", ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void sync_directory_of(const std::string&) {
  // Windows has no flush of a folder: the renames of this layer pass
  // MOVEFILE_WRITE_THROUGH and return once the new name is on the disk.
}

std::string file_behind_links(const std::string& path) {
  const DWORD a = attributes_of(path);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  // A link (or junction): the file it leads to, as the system resolves it.
  HANDLE h = ::CreateFileW(to_wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error(path + ": cannot follow its links");
  std::string file;
  try {
    file = final_path(h, path);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
  ::CloseHandle(h);
  return file;
}

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {
  if (target_.empty() || is_path_separator(target_.back())) {
    throw Error(ErrorKind::kInvalidArgument,
                "cannot replace '" + target_ + "': not a file name");
  }
  file_ = file_behind_links(target_);
  name_ = replaced_file_name(file_, target_);
  for (int attempt = 0;; ++attempt) {
    temp_ = temporary_name_for(file_);
    // CREATE_NEW: the name is new, so nothing planted under it (a link,
    // another writer's file) is ever written through.
    HANDLE h = ::CreateFileW(to_wide(temp_).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      fd_ = adopt(h, _O_WRONLY, temp_);
      return;
    }
    const DWORD code = ::GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) {
      throw win32::windows_error(
          temp_ + ": cannot create the temporary file for " + name_, code);
    }
  }
}

FileReplacement::~FileReplacement() {
  if (done_) return;
  fd_.reset();
  ::DeleteFileW(to_wide(temp_).c_str());
}

void FileReplacement::append(std::string_view bytes) {
  write_all(fd_.get(), bytes, temp_ + " (the temporary file for " + name_ + ")");
}

void FileReplacement::commit(std::optional<mode_t> mode) {
  // A file made read only is kept, as editors keep it.
  if (is_read_only_file(file_)) {
    throw posix_error(name_ + ": the file is read only, not replaced", EACCES);
  }
  close_temporary(mode);
  const std::wstring from = to_wide(temp_), to = to_wide(file_);
  DWORD code = 0;
  const bool moved = retry_while_refused([&] {
    code = rename_over(from, to);
    if (code == 0) return true;
    if (!is_transient(code)) {
      throw win32::windows_error(name_ + ": cannot replace it with " + temp_, code);
    }
    return false;
  });
  if (!moved) {
    // Still held open by another program: reported as locked (EACCES),
    // the file untouched and the temporary file removed.
    throw win32::windows_error(
        name_ + ": cannot replace it with " + temp_ + ", another program holds it open",
        code);
  }
  done_ = true;
}

bool FileReplacement::commit_if_absent(std::optional<mode_t> mode) {
  close_temporary(mode);
  // Without MOVEFILE_REPLACE_EXISTING the check and the rename are one step.
  if (!::MoveFileExW(to_wide(temp_).c_str(), to_wide(file_).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    throw win32::windows_error(name_ + ": cannot put " + temp_ + " in its place", code);
  }
  done_ = true;
  return true;
}

void FileReplacement::close_temporary(std::optional<mode_t> mode) {
  const std::string what = temp_ + " (the temporary file for " + name_ + ")";
  if (!::FlushFileBuffers(handle_of(fd_.get()))) {
    throw_last_error(what + ": cannot flush it to disk");
  }
  fd_.close_checked(what);
  // Windows keeps one permission of a file's own: read only, when no write
  // bit is asked for.
  if (mode && (*mode & 0222) == 0 &&
      !::SetFileAttributesW(to_wide(temp_).c_str(), FILE_ATTRIBUTE_READONLY)) {
    throw_last_error(what + ": cannot give it the permissions of the file");
  }
}

void check_replaceable(const std::string& target) {
  const std::string file = file_behind_links(target);
  const std::string name = replaced_file_name(file, target);
  const std::string dir = directory_of(file);
  // Access rights are the folder's list, not bits: whether it takes a new
  // file is known by making one, which goes again when closed.
  const std::string probe = temporary_name_for(file);
  HANDLE h = ::CreateFileW(to_wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw_last_error(dir + ": the folder of " + name + " takes no new file");
  }
  ::CloseHandle(h);
  if (is_read_only_file(file))
    throw posix_error(name + ": the file is read only", EACCES);
}

std::vector<AgedFile> aged_files_in(const std::string& dir,
                                    const std::function<bool(std::string_view)>& wanted) {
  struct Entry {
    std::string name;
    std::int64_t written;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW e;
  HANDLE listing = ::FindFirstFileW(to_wide(dir + "\\*").c_str(), &e);
  if (listing == INVALID_HANDLE_VALUE) return {};
  do {
    // Links and folders are no regular files.
    if (e.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    std::string name = win32::from_wide(e.cFileName);
    if (wanted(name)) entries.push_back({std::move(name), as_int(e.ftLastWriteTime)});
  } while (::FindNextFileW(listing, &e));
  ::FindClose(listing);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  FILETIME now_ft;
  ::GetSystemTimeAsFileTime(&now_ft);
  const std::int64_t now = as_int(now_ft);
  std::vector<AgedFile> out;
  for (const Entry& entry : entries) {
    out.push_back(
        {dir + "\\" + entry.name, static_cast<double>(now - entry.written) / 1e7});
  }
  return out;
}

void remove_file(const std::string& path) {
  if (!::DeleteFileW(to_wide(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    throw_last_error(path + ": cannot remove it");
  }
}

}  // namespace korlib
