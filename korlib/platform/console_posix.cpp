/*
 * Works on the standard descriptors directly, except that the hidden line is read through
 * std::cin. The interrupt handler sits in one file-wide pointer, so a later registration replaces
 * the earlier one. Terminal settings are changed only while a line is being read.
 */
#include "korlib/platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace korlib {

namespace {

void (*interrupt_handler)() = nullptr;

void on_sigint(int) {
  if (interrupt_handler) interrupt_handler();
}

}  // namespace

bool stderr_is_open() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_stderr(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t k = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;  // nowhere left to report to
    // A write may take only part of the text; the next round sends the rest.
    done += static_cast<std::size_t>(k);
  }
}

void on_console_interrupt(void (*handler)()) {
  // Set before the signal is hooked, so that the first Ctrl+C already finds it.
  interrupt_handler = handler;
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
}

std::optional<std::string> read_line_no_echo() {
  termios before{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
  if (terminal) {
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter key still ends the line on screen
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  // Restored before the result is looked at, so end of input also leaves the echo on.
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace korlib
