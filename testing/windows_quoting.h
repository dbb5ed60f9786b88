#pragma once
// The command line of a program the tests start on Windows, where the child
// gets one line and its C runtime splits it into arguments.

#include <string>

namespace korlib::testing {

// One argument quoted as the C runtime of the child splits its command
// line: backslashes before a quote are doubled and the quote escaped;
// others stay as they are.
std::wstring quote_argument(const std::wstring& arg);

}  // namespace korlib::testing
