// The Windows half of system.h. A program started without a console of its
// own gets no Ctrl+C from a test, and Windows has no stop or hang-up signal,
// no FIFO in its file system and no service manager that reads notices:
// those helpers say so and the tests that need them skip. A kill is
// TerminateProcess; a read-only folder is the read-only attribute, which
// Windows keeps for folders without enforcing it, so that helper declines
// too.
#include <windows.h>
#include <winsock2.h>

#include <filesystem>
#include <system_error>

#include "testing/system.h"

namespace korlib::testing {

namespace {

// What a shell reports for a program a SIGKILL ended (128 + 9).
constexpr UINT kKilledExitCode = 137;

}  // namespace

bool send_signal(pid_t pid, Signal signal, std::string& why) {
  if (signal != Signal::kKill) {
    why = signal == Signal::kInterrupt
              ? "Ctrl+C reaches only programs of the test's own console, and the "
                "tests start programs without one"
              : "Windows has no stop or hang-up signal for a program";
    return false;
  }
  const HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) {
    why = "cannot open the process: " +
          std::system_category().message(static_cast<int>(::GetLastError()));
    return false;
  }
  const BOOL done = ::TerminateProcess(h, kKilledExitCode);
  if (!done) {
    why = "TerminateProcess failed: " +
          std::system_category().message(static_cast<int>(::GetLastError()));
  }
  ::CloseHandle(h);
  return done;
}

bool program_running(pid_t pid) {
  const HANDLE h =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}

bool killed_status(int status) { return status == static_cast<int>(kKilledExitCode); }

void close_port(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }

Fifo::Fifo(std::string path, bool) : path_(std::move(path)) {
  why_ = "Windows has no FIFOs in its file system";
}

Fifo::~Fifo() = default;

void Fifo::release_reader() const {}

bool make_symlink(const std::string& target, const std::string& link, std::string& why) {
  std::error_code ec;
  std::filesystem::create_symlink(std::filesystem::u8path(target),
                                  std::filesystem::u8path(link), ec);
  if (ec) {
    why = "cannot make the symbolic link " + link +
          " (Windows allows them to "
          "administrators and in developer mode): " +
          ec.message();
  }
  return !ec;
}

ReadOnlyFolder::ReadOnlyFolder(std::string path) : path_(std::move(path)) {
  why_ = "Windows does not enforce a folder's read-only attribute";
}

ReadOnlyFolder::~ReadOnlyFolder() = default;

std::optional<int> quota_error_number() { return std::nullopt; }

FakeServiceManager::FakeServiceManager() {
  why_ = "Windows has no service manager that reads readiness notices";
}

FakeServiceManager::~FakeServiceManager() = default;

std::vector<std::string> FakeServiceManager::notices() { return {}; }

}  // namespace korlib::testing
