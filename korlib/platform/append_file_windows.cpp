#include "korlib/platform/append_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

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
  // Append data without write data: Windows then puts every write at the
  // end of the file as one step, so the lines of writers appending at once
  // (other threads, the plant's other tools) never overwrite each other.
  // A seek to the end before each write, as the C library's append mode
  // does it, races with them.
  constexpr DWORD kAccess = GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  for (;;) {
    h = ::CreateFileW(wide.c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING, kFlags,
                      nullptr);
    if (h != INVALID_HANDLE_VALUE || (code = ::GetLastError()) != ERROR_FILE_NOT_FOUND)
      break;
    h = ::CreateFileW(wide.c_str(), kAccess, kShareAll, nullptr, CREATE_NEW, kFlags,
                      nullptr);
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
  HANDLE h = handle_of(fd_.get());
  // Appenders also take turns on a lock of one byte far beyond any end of
  // the file (no reader is hindered by it): not every system that runs
  // Windows programs keeps an append-only write in one step.
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFF;
  turn.OffsetHigh = 0x7FFFFFFF;
  const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
  // Given up before the handle closes (closing gives it up too), never
  // through a handle number that another file may have by then.
  struct Unlock {
    HANDLE h;
    OVERLAPPED* turn;
    bool locked;
    void now() {
      if (locked) ::UnlockFileEx(h, 0, 1, 0, turn);
      locked = false;
    }
    ~Unlock() { now(); }
  } unlock{h, &turn, locked};
  DWORD written = 0;
  const bool ok =
      ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const int put = ok ? static_cast<int>(written) : -1;
  if (put >= 0 && static_cast<std::size_t>(put) == bytes.size()) {
    // The line reaches the disk before the caller goes on: a save is
    // answered only once its history line survives a power loss.
    if (!::FlushFileBuffers(handle_of(fd_.get()))) {
      win32::throw_last_error(path_ + ": cannot flush the appended line");
    }
    unlock.now();
    fd_.close_checked(path_);
    return;
  }
  if (!ok) win32::throw_last_error(path_ + ": cannot append a line");
  if (put > 0) {
    // A full disk cut the line short: take the piece back unless another
    // writer appended since (the file then no longer ends in the piece).
    // Cutting needs write data, which the appending handle lacks.
    LARGE_INTEGER size;
    HANDLE cut = ::ReOpenFile(h, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (cut != INVALID_HANDLE_VALUE) {
      if (::GetFileSizeEx(cut, &size) && size.QuadPart >= put) {
        LARGE_INTEGER at;
        at.QuadPart = size.QuadPart - put;
        std::string tail(static_cast<std::size_t>(put), '\0');
        DWORD got = 0;
        if (::SetFilePointerEx(cut, at, nullptr, FILE_BEGIN) &&
            ::ReadFile(cut, tail.data(), written, &got, nullptr) && got == written &&
            bytes.substr(0, written) == tail &&
            ::SetFilePointerEx(cut, at, nullptr, FILE_BEGIN)) {
          (void)::SetEndOfFile(cut);
        }
      }
      ::CloseHandle(cut);
    }
  }
  throw posix_error(path_ + ": cannot append a line", ENOSPC);
}

}  // namespace korlib
