#include "kordosel/page_dir.h"

#include <filesystem>
#include <system_error>

namespace kordosel {

namespace fs = std::filesystem;

namespace {

#ifndef KOR_PAGE_DIR
#define KOR_PAGE_DIR ""
#endif

std::string find_page_dir() {
  std::error_code ec;
  const fs::path installed = KOR_PAGE_DIR;
  if (!installed.empty() && fs::is_regular_file(installed / "templates/index.html", ec)) {
    return installed.string();
  }
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) dir = fs::current_path();
  return dir.string();
}

}  // namespace

const std::string& page_dir_default() {
  static const std::string dir = find_page_dir();
  return dir;
}

}  // namespace kordosel
