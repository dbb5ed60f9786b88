#include "korlib/platform/arguments.h"

#include <windows.h>
// shellapi.h needs the types of windows.h before it.
#include <shellapi.h>

#include "korlib/platform/win32_support.h"

namespace korlib {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  // Without the wide command line, or when it splits otherwise than the C
  // runtime did, the narrow arguments are what there is.
  if (wide == nullptr || n != argc) {
    if (wide != nullptr) ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(win32::from_wide(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace korlib
