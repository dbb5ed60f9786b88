#pragma once
// What the Windows halves of the platform layer share: the one conversion
// between korlib's UTF-8 paths and texts and the UTF-16 of the wide system
// calls (so a folder "Skladové zásoby" opens whatever the code page), and
// the one mapping of the system's error codes onto korlib::Error with the
// error numbers that callers already tell apart (ENOENT, EACCES, ENOSPC...),
// and the rename that replaces a file still being read. Pure functions;
// safe from any thread. Included by *_windows.cpp only.

#include <string>
#include <string_view>

#include "korlib/error.h"

namespace korlib::win32 {

// UTF-16 of the UTF-8 text `utf8`. Throws Error kEncoding for bytes that
// are not UTF-8 (a path in another encoding would open another file).
std::wstring to_wide(std::string_view utf8);
// UTF-8 of the UTF-16 text `wide`; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view wide);

// The error number a caller tells failures apart by: ENOENT for a missing
// file or folder, EACCES for a file held open by another program or
// refused by its access rights, ENOSPC for a full disk, EEXIST, EROFS...;
// EIO for the rest.
int errno_of(unsigned long code);

// Renames the file open as `file` (a HANDLE opened with DELETE access) to the
// full path `target`, replacing a file there, with POSIX semantics (Windows
// 10 1709 and later, on NTFS): a program that opened the old file with
// delete sharing goes on reading it. Returns 0 or the system's error code;
// ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED and their like where the
// system or the file system lacks such a rename.
unsigned long rename_replacing_posix(void* file, const std::wstring& target);

// posix_error(what, errno_of(code)) with the system's own text of `code`.
Error windows_error(const std::string& what, unsigned long code);
// Throws windows_error(what, GetLastError()).
[[noreturn]] void throw_last_error(const std::string& what);

}  // namespace korlib::win32
