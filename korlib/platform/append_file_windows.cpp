#include "korlib/platform/append_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "korlib/platform/win32_support.h"

namespace korlib {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

AppendFile::AppendFile(std::string path) : path_(std::move(path)) {
  const std::wstring wide = win32::to_wide(path_);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused
  // by its attributes, never appended through. Full sharing: the plant
  // control may read the file meanwhile. A missing file is created with
  // CREATE_NEW, so that only the file made here is ever removed again.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  for (;;) {
    h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                      OPEN_EXISTING, kFlags, nullptr);
    if (h != INVALID_HANDLE_VALUE || (code = ::GetLastError()) != ERROR_FILE_NOT_FOUND)
      break;
    h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                      CREATE_NEW, kFlags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      created_ = true;
      break;
    }
    code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS) break;  // made meanwhile by another writer
  }
  if (h == INVALID_HANDLE_VALUE) {
    throw win32::windows_error(path_ + ": cannot open for appending", code);
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(h, &info);
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    throw posix_error(path_ + ": cannot open for appending", EMFILE);
  }
  fd_.reset(fd);
  if (!known) win32::throw_last_error(path_ + ": cannot open for appending");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw posix_error(path_ + ": cannot append to a symbolic link", ELOOP);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    throw Error(ErrorKind::kIo, path_ + ": cannot append a line: not a regular file");
  }
}

AppendFile::~AppendFile() {
  if (!created_ || !fd_) return;
  LARGE_INTEGER size;
  const bool empty = ::GetFileSizeEx(handle_of(fd_.get()), &size) && size.QuadPart == 0;
  fd_.reset();
  if (empty) ::DeleteFileW(win32::to_wide(path_).c_str());
}

void AppendFile::append_whole(std::string_view bytes) {
  const int put = ::_write(fd_.get(), bytes.data(), static_cast<unsigned>(bytes.size()));
  if (put >= 0 && static_cast<std::size_t>(put) == bytes.size()) {
    // The line reaches the disk before the caller goes on: a save is
    // answered only once its history line survives a power loss.
    if (!::FlushFileBuffers(handle_of(fd_.get()))) {
      win32::throw_last_error(path_ + ": cannot flush the appended line");
    }
    fd_.close_checked(path_);
    return;
  }
  const int e = put < 0 ? errno : ENOSPC;
  if (put > 0) {
    // A full disk cut the line short: take the piece back unless another
    // writer appended since.
    const __int64 end = ::_lseeki64(fd_.get(), 0, SEEK_CUR);
    LARGE_INTEGER size;
    if (end >= put && ::GetFileSizeEx(handle_of(fd_.get()), &size) &&
        size.QuadPart == end) {
      (void)::_chsize_s(fd_.get(), end - put);
    }
  }
  throw posix_error(path_ + ": cannot append a line", e);
}

}  // namespace korlib
