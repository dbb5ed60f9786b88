// Reading a secret (an operator's PIN) that must never show on the screen,
// stand on a command line or reach a log. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace kor {

// One line of standard input without its line end; none at the end of
// input. When standard input is a terminal, `prompt` goes to standard error
// first and the typed characters are not echoed while the line is read.
// Throws korlib::Error (kIo) when standard input cannot be read.
std::optional<std::string> read_secret_line(const char* prompt);

}  // namespace kor
