/*
 * Asks the system for the executable's path and the user's name in UTF-16 and returns UTF-8.
 */
#include "korlib/platform/process.h"

#include <windows.h>

#include "korlib/platform/win32_support.h"

namespace korlib {

std::string executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    // A result equal to the buffer's size means a cut path: 260 of 260 doubles it to 520.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut short: a longer path
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "" : win32::from_wide(path.substr(0, slash));
}

std::string current_user() {
  wchar_t name[257];
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) return "unknown user";
  // `size` counts the closing null: "anna" gives 5, and 4 are kept.
  return win32::from_wide(std::wstring_view(name, size - 1));
}

}  // namespace korlib
