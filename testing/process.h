// Running a program the way a plant engineer's script does, on Linux and
// Windows alike: its arguments passed as they are (no shell in between),
// given text on its standard input, its standard output and error and its
// exit status collected. Test code only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace korlib::testing {

// Runs `exe` with `args` (UTF-8; each reaches the program as one argument,
// Czech letters included) in the folder `dir`, with `input` on its standard
// input. Gives up after `timeout`: the program is killed and the status is
// -1. Throws std::runtime_error when the program cannot be started.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& input = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The arguments of a command line written for a shell, split at blanks;
// single quotes keep blanks (and double quotes) inside one argument. Lets a
// test table keep its command lines as the engineers type them.
std::vector<std::string> split_arguments(const std::string& line);

}  // namespace korlib::testing
