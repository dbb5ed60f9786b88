#pragma once
// The program's command-line arguments as UTF-8 texts, whatever the system's
// code page: a plant folder such as "Skladové zásoby" given on the command
// line reaches the file layer as the same UTF-8 path it uses everywhere.
// Safe from any thread.

#include <string>
#include <vector>

namespace korlib {

// The arguments main() was given, argv[0] first, each as UTF-8. On POSIX
// they are argv as it is; on Windows they come from the wide command line,
// since the narrow argv holds the ANSI code page, where a letter outside it
// is lost.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace korlib
