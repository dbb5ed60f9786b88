// What start-up needs of the desktop front end, free of the widget toolkit,
// so that a dosel built for web mode alone (headless plants, no Qt) links
// the same start-up. _gui_run is the one piece shared across threads.
#pragma once

#include <atomic>
#include <string>

#include "korlib/silo_to_bin.h"

namespace kordosel {

// 1 while the desktop front end runs; cleared by quit_callback_gui.
extern std::atomic<int> _gui_run;

// Called by the quit-file watcher's thread: logs and clears _gui_run.
void quit_callback_gui();

// Whether this dosel has the desktop window. One built for web mode alone
// refuses desktop mode at start-up, before it reads or writes a plant file.
bool has_desktop();

// The critical line of that refusal: it names the way to web mode.
inline constexpr const char* kNoDesktopRefusal =
    "this dosel has no desktop window (it is built for web mode only): move the plant to "
    "web "
    "mode with kor migrate (the README's recipe) and start dosel --kor400";

// Runs the desktop window until it closes; returns the event loop's code. A
// dosel built without the desktop window logs why it cannot show one and
// returns 1.
int run_gui(int& argc, char** argv, const korlib::SiloToBin& silo_to_bin,
            const std::string& placement_ini_fn, const std::string& placement_history_fn);

}  // namespace kordosel
