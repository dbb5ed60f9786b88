/*
 * Prompts on standard error only at a terminal, so piped input gets no prompt, then reads without
 * echo.
 */
#include "tools/kor/secret_input.h"

#include <cstdio>

#include "korlib/platform/console.h"

namespace kor {

std::optional<std::string> read_secret_line(const char* prompt) {
  if (korlib::stdin_is_terminal()) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
  }
  return korlib::read_line_no_echo();
}

}  // namespace kor
