/*
 * Talks to the console through Win32 handles, looked up anew at each use. A console line is read
 * as UTF-16 and converted to UTF-8, while redirected input goes through std::cin as bytes. The
 * interrupt handler is kept in one file-wide pointer that the control callback reads.
 */
#include "korlib/platform/console.h"

#include <io.h>
#include <windows.h>

#include <iostream>

namespace korlib {

namespace {

void (*interrupt_handler)() = nullptr;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (interrupt_handler) interrupt_handler();
      // TRUE marks the event as handled, so Ctrl+C does not reach the default handler, which would
      // end the process.
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE stderr_handle() { return ::GetStdHandle(STD_ERROR_HANDLE); }

}  // namespace

bool stderr_is_open() {
  const HANDLE h = stderr_handle();
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

bool stderr_is_terminal() {
  DWORD mode;
  // GetConsoleMode fails on a file or pipe, which makes it the test for a terminal.
  return stderr_is_open() && ::GetConsoleMode(stderr_handle(), &mode);
}

void write_stderr(std::string_view text) {
  if (!stderr_is_open()) return;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD k = 0;
    if (!::WriteFile(stderr_handle(), text.data() + done,
                     static_cast<DWORD>(text.size() - done), &k, nullptr) ||
        k == 0) {
      break;  // nowhere left to report to
    }
    done += k;
  }
}

void on_console_interrupt(void (*handler)()) {
  interrupt_handler = handler;
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

std::optional<std::string> read_line_no_echo() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD before = 0;
  const bool console = ::GetConsoleMode(in, &before);
  if (!console) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // The console's own line editing, without echo; read as UTF-16 so that a
  // PIN of any letters arrives whole.
  ::SetConsoleMode(in, (before & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                           ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::wstring wide;
  bool got = false;
  for (;;) {
    wchar_t c;
    DWORD n = 0;
    if (!::ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) break;
    // Set before the line end is checked, so Enter alone gives an empty line and not nothing.
    got = true;
    if (c == L'\n') break;
    // Enter arrives as CR LF; the CR is dropped here and the LF ends the loop. Characters beyond
    // one UTF-16 unit come as two reads and are joined again in `wide`.
    if (c != L'\r') wide.push_back(c);
  }
  ::SetConsoleMode(in, before);
  write_stderr("\r\n");
  if (!got) return std::nullopt;
  std::string line;
  // The conversion fails on a length of zero, so an empty line skips it.
  if (!wide.empty()) {
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                              nullptr, 0, nullptr, nullptr);
    line.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                          line.data(), size, nullptr, nullptr);
  }
  return line;
}

}  // namespace korlib
