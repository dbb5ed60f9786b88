// The desktop front end of a dosel built for web mode alone (headless
// plants without Qt, Windows): there is no window to show, so desktop mode
// refuses to start with a line that tells the engineer what to run instead.
#include <spdlog/spdlog.h>

#include "kordosel/desktop.h"

namespace kordosel {

std::atomic<int> _gui_run{1};

void quit_callback_gui() {
  spdlog::info("quit file callback (gui)");
  _gui_run = 0;
}

bool has_desktop() { return false; }

int run_gui(int&, char**, const korlib::SiloToBin&, const std::string&,
            const std::string&) {
  spdlog::critical("{}", kNoDesktopRefusal);
  return 1;
}

}  // namespace kordosel
