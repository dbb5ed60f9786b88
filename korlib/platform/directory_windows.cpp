/*
 * Answers the path questions from file attributes and lists folders with the FindFirstFileExW
 * family, converting names to UTF-16 on the way in and back on the way out. A name that cannot be
 * converted counts as absent in the path checks and gives an empty wildcard search, but the full
 * listing lets that error reach the caller.
 */
#include "korlib/platform/directory.h"

#include <windows.h>

#include "korlib/platform/path.h"
#include "korlib/platform/wildcard.h"
#include "korlib/platform/win32_support.h"

namespace korlib {

namespace {

// Describes the name itself and does not follow a link, so path_exists_no_follow finds a broken
// link too, while path_kind has to resolve links on its own.
DWORD attributes(const std::string& path) {
  try {
    return ::GetFileAttributesW(win32::to_wide(path).c_str());
  } catch (const Error&) {
    return INVALID_FILE_ATTRIBUTES;  // a name no file can have
  }
}

// `text` in upper case as the system folds file names, letters with
// diacritics included ("č" and "Č" name one file).
std::wstring folded(std::wstring text) {
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

}  // namespace

PathKind path_kind(const std::string& path) {
  const DWORD a = attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return PathKind::kNone;
  // This open follows the link, so a broken one fails and gives kNone. Access 0 is enough to query
  // attributes, and without FILE_FLAG_BACKUP_SEMANTICS a link to a folder could not be opened.
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: what it leads to, when anything.
    HANDLE h = ::CreateFileW(win32::to_wide(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return PathKind::kNone;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!known) return PathKind::kNone;
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::kDirectory
                                                            : PathKind::kFile;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  if (a & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
  return PathKind::kFile;
}

bool path_exists_no_follow(const std::string& path) {
  return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> matching_names(const std::string& dir,
                                        const std::string& pattern) {
  std::vector<std::string> out;
  std::wstring wanted;
  std::wstring listing;
  try {
    wanted = folded(win32::to_wide(pattern));
    // The system is asked for every name and wildcard_match alone decides. "C:\logs" becomes
    // "C:\logs\*", "C:\" becomes "C:\*" without a doubled separator, and an empty folder name
    // becomes "*", the working directory.
    listing = win32::to_wide(dir.empty() || is_path_separator(dir.back()) ? dir + "*"
                                                                          : dir + "\\*");
  } catch (const Error&) {
    return out;
  }
  WIN32_FIND_DATAW e;
  HANDLE h = ::FindFirstFileExW(listing.c_str(), FindExInfoBasic, &e,
                                FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring_view name = e.cFileName;
    if (name == L"." || name == L"..") continue;
    // Both sides are folded before the comparison, but the name is returned in the spelling the
    // folder holds.
    if (wildcard_match(wanted, folded(std::wstring(name)))) {
      out.push_back(win32::from_wide(name));
    }
  } while (::FindNextFileW(h, &e));
  ::FindClose(h);
  return out;
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> out;
  const std::wstring listing = win32::to_wide(
      dir.empty() || is_path_separator(dir.back()) ? dir + "*" : dir + "\\*");
  WIN32_FIND_DATAW e;
  HANDLE h = ::FindFirstFileExW(listing.c_str(), FindExInfoBasic, &e,
                                FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder without names (a drive's empty root) lists nothing at all.
    const DWORD code = ::GetLastError();
    // A folder that does not exist gives ERROR_PATH_NOT_FOUND instead, so it still throws below.
    if (code == ERROR_FILE_NOT_FOUND) return out;
    throw win32::windows_error(dir, code);
  }
  do {
    const std::wstring_view name = e.cFileName;
    if (name != L"." && name != L"..") out.push_back(win32::from_wide(name));
  } while (::FindNextFileW(h, &e));
  // FindNextFileW returns false at the end and on failure alike, and only the code tells which. It
  // is read before FindClose, which may overwrite it.
  const DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) throw win32::windows_error("cannot list " + dir, code);
  return out;
}

}  // namespace korlib
