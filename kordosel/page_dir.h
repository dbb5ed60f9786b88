// Where dosel finds its web page: the folders `templates` (index.html) and
// `static`. Safe from any thread.
#pragma once

#include <string>

namespace kordosel {

// The installed page's folder set at build time (/usr/share/dosel in the
// Debian package) when it holds templates/index.html; otherwise the folder
// of the running executable, where the build tree keeps its copy of the
// page. Worked out once, on the first call.
const std::string& page_dir_default();

}  // namespace kordosel
