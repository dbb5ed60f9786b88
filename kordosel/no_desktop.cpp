// The desktop front end of a dosel built for web mode alone (headless
// plants without Qt): there is no window to show, so desktop mode refuses
// to start with a line that tells the engineer what to run instead.
#include <spdlog/spdlog.h>

#include "kordosel/desktop.h"

namespace kordosel {

std::atomic<int> _gui_run{1};

void quit_callback_gui() {
  spdlog::info("quit file callback (gui)");
  _gui_run = 0;
}

int run_gui(int&, char**, const korlib::SiloToBin&, const std::string&,
            const std::string&) {
  spdlog::critical(
      "this dosel is built for web mode only and has no desktop window: give the "
      "plant a structure file and start dosel --kor400");
  return 1;
}

}  // namespace kordosel
