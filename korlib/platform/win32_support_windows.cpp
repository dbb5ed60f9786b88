/*
 * Wraps the Windows calls for renaming an open file over another, for converting between UTF-8 and
 * UTF-16, and for reporting errors. A failure goes from throw_last_error to windows_error, which
 * fetches the system's message as UTF-16, passes it through from_wide and lets errno_of choose the
 * errno value that also decides the ErrorKind. rename_replacing_posix stays outside that path and
 * returns the raw code, 0 for success.
 */
#include "korlib/platform/win32_support.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace korlib::win32 {

unsigned long rename_replacing_posix(void* file, const std::wstring& target) {
  // FileRenameInfoEx: mingw-w64's headers declare it only behind a check that
  // compares the Windows version with a build number, which no version
  // passes; this is the system's value.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  // FILE_RENAME_INFO already holds the first character of FileName, so adding the whole name
  // leaves spare zeroed bytes after it. A target of 5 characters adds 10 bytes.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy(target.begin(), target.end(), info->FileName);
  if (::SetFileInformationByHandle(static_cast<HANDLE>(file), kFileRenameInfoEx, info,
                                   static_cast<DWORD>(buffer.size()))) {
    return 0;
  }
  return ::GetLastError();
}

std::wstring to_wide(std::string_view utf8) {
  // The conversion call fails for a length of 0, which would be reported as bad UTF-8.
  if (utf8.empty()) return {};
  // Without an output buffer the call only measures. The length is passed explicitly, so n counts
  // no terminator: the two bytes of "é" give n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) {
    throw Error(ErrorKind::kEncoding,
                "\"" + std::string(utf8) + "\": a file name that is not UTF-8");
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                        static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// A failed conversion gives an empty string instead of an Error; windows_error then falls back to
// the bare number.
std::string from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                            nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                          utf8.data(), n, nullptr, nullptr);
  }
  return utf8;
}

int errno_of(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    // A missing drive or share counts as a missing file, so windows_error reports it as kNotFound.
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    // Another program holds the file open without sharing it, or its
    // access rights refuse us: for the operator both are a locked file.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

Error windows_error(const std::string& what, unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = n > 0 ? from_wide(std::wstring_view(text, n)) : "";
  // Freed only now, since the view handed to from_wide points into this buffer.
  if (text) ::LocalFree(text);
  // System messages usually end in a full stop and a line break: "Access is denied.\r\n" is cut to
  // "Access is denied", which fits into a longer message.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "system error " + std::to_string(code);
  const int err = errno_of(code);
  return Error(err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo,
               what + ": " + reason, err);
}

// Call it straight after the failed call, before another one replaces the thread's last-error
// code.
void throw_last_error(const std::string& what) {
  throw windows_error(what, ::GetLastError());
}

}  // namespace korlib::win32
