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
  const BOOL done = ::TerminateProcess(h, 1);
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

namespace {

// Opens `path` for reading with the plant control's sharing (no delete).
HANDLE open_held(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void make_empty(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

}  // namespace

HeldOpenFile::HeldOpenFile(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file = fs::u8path(path);
  // Whether this system refuses the rename at all: tried on two files of
  // its own beside `path`.
  const std::wstring probe = (file.parent_path() / L"held-probe").wstring();
  const std::wstring probe_new = probe + L"_new";
  make_empty(probe);
  make_empty(probe_new);
  const HANDLE probe_held = open_held(probe);
  const bool refused = probe_held != INVALID_HANDLE_VALUE &&
                       !::MoveFileExW(probe_new.c_str(), probe.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (probe_held != INVALID_HANDLE_VALUE) ::CloseHandle(probe_held);
  ::DeleteFileW(probe.c_str());
  ::DeleteFileW(probe_new.c_str());
  if (!refused) {
    why_ =
        "this system lets a rename replace a file held open without delete sharing "
        "(Wine does not enforce share modes)";
    return;
  }
  const HANDLE h = open_held(file.wstring());
  if (h == INVALID_HANDLE_VALUE) {
    why_ = "cannot open " + path + ": " +
           std::system_category().message(static_cast<int>(::GetLastError()));
    return;
  }
  handle_ = h;
  ok_ = true;
}

void HeldOpenFile::release() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

FakeServiceManager::FakeServiceManager() {
  why_ = "Windows has no service manager that reads readiness notices";
}

FakeServiceManager::~FakeServiceManager() = default;

std::vector<std::string> FakeServiceManager::notices() { return {}; }

}  // namespace korlib::testing
