/*
 * Picks the web page's folder once per process: the build-time folder, else the executable's, else
 * the current directory when the executable's is unknown.
 */
#include "kordosel/page_dir.h"

#include <filesystem>
#include <system_error>

#include "korlib/platform/process.h"

namespace kordosel {

namespace fs = std::filesystem;

namespace {

#ifndef KOR_PAGE_DIR
#define KOR_PAGE_DIR ""
#endif

std::string find_page_dir() {
  std::error_code ec;
  const fs::path installed = KOR_PAGE_DIR;
  // With `ec` a failed lookup counts as no page instead of throwing.
  if (!installed.empty() && fs::is_regular_file(installed / "templates/index.html", ec)) {
    return installed.string();
  }
  const std::string dir = korlib::executable_dir();
  return dir.empty() ? fs::current_path().string() : dir;
}

}  // namespace

const std::string& page_dir_default() {
  static const std::string dir = find_page_dir();
  return dir;
}

}  // namespace kordosel
