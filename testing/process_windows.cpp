// The Windows half of the process runner: CreateProcessW with a wide
// command line (so Czech letters in the arguments survive) and its three
// standard handles on pipes.
#include <windows.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testing/process.h"
#include "testing/windows_quoting.h"

namespace korlib::testing {

namespace {

// A pipe whose `child_end` (0: the reading end, 1: the writing end) the
// program inherits.
void make_pipe(HANDLE ends[2], int child_end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's end stays inheritable. If the program also got a copy of this side, say the
  // writing end of its own input, it would never see that input end.
  SetHandleInformation(ends[1 - child_end], HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::wstring quote_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them, so they are counted first and written
    // once the next character is known. Before a quote the count is doubled and one more escapes
    // the quote: one backslash and a quote come out as three backslashes and a quote. Before
    // another character the count stays as it was.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled; a folder name ending in one
  // backslash would otherwise escape that quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& input,
                      std::chrono::milliseconds timeout) {
  HANDLE in[2], out[2], err[2];
  make_pipe(in, 0);
  make_pipe(out, 1);
  make_pipe(err, 1);

  const std::wstring program =
      std::filesystem::absolute(std::filesystem::u8path(exe)).wstring();
  std::wstring command = quote_argument(program);
  for (const auto& a : args)
    command += L" " + quote_argument(std::filesystem::u8path(a).wstring());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in[0];
  si.hStdOutput = out[1];
  si.hStdError = err[1];
  PROCESS_INFORMATION pi{};
  const std::wstring folder = std::filesystem::u8path(dir).wstring();
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, folder.c_str(), &si, &pi);
  // Saved before the CloseHandle calls, which may overwrite it.
  const DWORD start_error = GetLastError();
  // These copies must go: while this process held a writing end itself, the readers below would
  // wait on after the program ended.
  CloseHandle(in[0]);
  CloseHandle(out[1]);
  CloseHandle(err[1]);
  if (!started) {
    CloseHandle(in[1]);
    CloseHandle(out[0]);
    CloseHandle(err[0]);
    throw std::runtime_error(
        "cannot start " + exe + ": " +
        std::system_category().message(static_cast<int>(start_error)));
  }

  RunResult r;
  auto reader = [](HANDLE h, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
  };
  // Both outputs are drained at once, as a program blocked on a full error pipe would never finish
  // its output. Each thread appends to its own string, and r is returned only after the joins.
  std::thread out_thread(reader, out[0], std::ref(r.out));
  std::thread err_thread(reader, err[0], std::ref(r.err));
  // Written on a thread of its own: a program that does not read its input
  // must not hold up the collection of its output.
  std::thread in_thread([&input, h = in[1]] {
    std::size_t written = 0;
    DWORD n = 0;
    while (written < input.size() &&
           WriteFile(h, input.data() + written,
                     static_cast<DWORD>(input.size() - written), &n, nullptr)) {
      written += n;
    }
    CloseHandle(h);
  });
  bool killed = false;
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout.count())) ==
      WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess only starts the ending; this wait lets it complete before the threads are
    // joined.
    WaitForSingleObject(pi.hProcess, INFINITE);
    killed = true;
  }
  in_thread.join();
  out_thread.join();
  err_thread.join();
  CloseHandle(out[0]);
  CloseHandle(err[0]);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  r.status = killed ? -1 : static_cast<int>(code);
  return r;
}

}  // namespace korlib::testing
