#pragma once
// The process's console: its standard error, the operator's Ctrl+C and a
// line typed without being shown (a PIN). Safe from any thread, save
// on_console_interrupt, which start-up calls once.

#include <optional>
#include <string>
#include <string_view>

namespace korlib {

// Whether the process has a standard error to write to (a service may be
// started without one).
bool stderr_is_open();
// Whether standard error is a terminal (progress lines are shown there).
bool stderr_is_terminal();
// Writes every byte of `text` to standard error unless it is gone.
void write_stderr(std::string_view text);

// Calls `handler` when the operator presses Ctrl+C in the console (on
// Windows also Ctrl+Break and closing the console window). `handler` runs
// in a signal handler or a thread of the system's: it may only set an
// atomic flag.
void on_console_interrupt(void (*handler)());

// One line typed at the terminal without being shown, for a PIN: the
// terminal's echo is off while it is read and restored afterwards, and a
// line end follows on the terminal as the Enter key would show it. The line
// end is not part of the result; nothing at the end of input. When standard
// input is no terminal (a script), the line is read as it comes.
std::optional<std::string> read_line_no_echo();

}  // namespace korlib
