// The Linux half of system.h: signals, FIFOs, symbolic links, read-only
// bind mounts and a notification socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "testing/system.h"

namespace korlib::testing {

bool send_signal(pid_t pid, Signal signal, std::string& why) {
  const int number = signal == Signal::kInterrupt   ? SIGINT
                     : signal == Signal::kTerminate ? SIGTERM
                     : signal == Signal::kHangUp    ? SIGHUP
                                                    : SIGKILL;
  if (::kill(pid, number) == 0) return true;
  why = std::string("kill failed: ") + std::strerror(errno);
  return false;
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. A child that has
// ended still counts until its parent waits for it.
bool program_running(pid_t pid) { return ::kill(pid, 0) == 0; }

bool killed_status(int status) { return status == -1; }

void close_port(int fd) { ::close(fd); }

Fifo::Fifo(std::string path, bool with_reader) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0644) != 0) {
    why_ = "cannot make the FIFO " + path_ + ": " + std::strerror(errno);
    return;
  }
  if (with_reader) {
    // O_NONBLOCK opens the reading end at once; without it the constructor would wait for a
    // writer.
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) {
      why_ = "cannot open the FIFO " + path_ + ": " + std::strerror(errno);
      return;
    }
  }
  ok_ = true;
}

Fifo::~Fifo() {
  if (reader_ >= 0) ::close(reader_);
}

void Fifo::release_reader() const {
  // With no reader the non-blocking open fails at once, and there is nothing to release. Otherwise
  // the close that follows gives the reader its end of file.
  const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
}

bool make_symlink(const std::string& target, const std::string& link, std::string& why) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  if (ec) why = "cannot make the symbolic link " + link + ": " + ec.message();
  return !ec;
}

ReadOnlyFolder::ReadOnlyFolder(std::string path) : path_(std::move(path)) {
  // Permission bits do not stop root, so root binds the folder onto itself and makes that mount
  // read only; other users take the write bits away.
  if (::geteuid() != 0) {
    ok_ = ::chmod(path_.c_str(), 0555) == 0;
  } else if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    // Set before the remount, so that the destructor removes the mount even when the remount
    // fails.
    mounted_ = true;
    // A first bind mount ignores MS_RDONLY, so making it read only takes this second call.
    ok_ = ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                  nullptr) == 0;
  }
  if (!ok_) why_ = "cannot make " + path_ + " read only: " + std::strerror(errno);
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (::geteuid() != 0) ::chmod(path_.c_str(), 0755);
}

std::optional<int> quota_error_number() { return EDQUOT; }

FakeServiceManager::FakeServiceManager() {
  char tmpl[] = "/tmp/korlib-notify-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string path = dir_ + "/notify";
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path has 32 characters, well within sun_path, and the zeroed structure supplies the null
  // after it.
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    why_ = std::string("cannot make the notification socket: ") + std::strerror(errno);
    return;
  }
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ok_ = true;
}

FakeServiceManager::~FakeServiceManager() {
  // Only a constructor that ran to its end set the variable; the descriptor and the folder are
  // released after a failed bind too.
  if (ok_) ::unsetenv("NOTIFY_SOCKET");
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> FakeServiceManager::notices() {
  std::vector<std::string> out;
  char buf[4096];
  ssize_t n;
  // Each recv takes one datagram, so notices stay separate. MSG_DONTWAIT makes it fail once the
  // queue is empty, which ends the loop instead of waiting for another notice.
  while (fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    out.emplace_back(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace korlib::testing
