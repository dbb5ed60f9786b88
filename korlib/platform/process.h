#pragma once
// What the running process knows of itself: the folder of its executable
// and the user it runs as. Safe from any thread.

#include <string>

namespace korlib {

// The folder that holds the running executable (UTF-8, without a trailing
// separator); empty when the system cannot tell.
std::string executable_dir();

// The name of the user the process runs as, for messages ("uid N" or
// "unknown user" when the system has no name for it).
std::string current_user();

}  // namespace korlib
