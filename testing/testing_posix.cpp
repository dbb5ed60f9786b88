// The halves of the test helpers that need Linux: scratch folders by
// mkdtemp, child processes by fork and exec, the immutable attribute, tmpfs
// mounts and plain sockets. testing_windows.cpp is the Windows half.
#include <fcntl.h>
#include <linux/fs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "testing/testing.h"

namespace korlib::testing {

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "korlib-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

std::string read_file(const std::string& fn) {
  const int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(fn + ": cannot be read: " + std::strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::runtime_error(fn + ": cannot be read: " + std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

PlantTree::PlantTree() {
  char tmpl[] = "/tmp/dosel-plant-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (const char* d : {"set", "comm", "dosel"}) fs::create_directories(root_ / d);
}

RunResult PlantTree::run(
    const std::string& exe, const std::vector<std::string>& args,
    std::chrono::milliseconds timeout,
    const std::function<void(const std::string&)>& while_running) const {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (::chdir(workdir().c_str()) != 0) ::_exit(127);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  running_pid_ = pid;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    ::poll(fds, 2, 50);
    char buf[4096];
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
      if (n <= 0)
        out_open = false;
      else
        r.out.append(buf, static_cast<size_t>(n));
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
      if (n <= 0)
        err_open = false;
      else
        r.err.append(buf, static_cast<size_t>(n));
    }
    if (while_running) while_running(r.err);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  running_pid_ = -1;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

ImmutableFile::ImmutableFile(std::string path) : path_(std::move(path)) {
  ok_ = set(true);
}

ImmutableFile::~ImmutableFile() {
  if (ok_) set(false);
}

bool ImmutableFile::set(bool on) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int e = errno;
  ::close(fd);
  errno = e;
  return done || fail("set the immutable attribute of");
}

bool ImmutableFile::fail(const char* what) {
  why_ = std::string("cannot ") + what + " " + path_ + ": " + std::strerror(errno);
  return false;
}

SmallDisk::SmallDisk(std::size_t bytes) {
  char tmpl[] = "/tmp/dosel-disk-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  root_ = tmpl;
  const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", tmpl, "tmpfs", 0, opts.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

void SmallDisk::fill() {
  const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last page may have taken a part of a block: fill it to the byte.
  while (::write(fd, "x", 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::free() { fs::remove(path("filler")); }

TestClient::TestClient(const std::string& address, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) {
    throw std::runtime_error("bad test address " + address);
  }
  fd_ = ::socket(res->ai_family, SOCK_STREAM, 0);
  const int rc = ::connect(fd_, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (rc != 0) {
    close();
    throw std::runtime_error("cannot connect to " + address);
  }
  timeval tv{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void TestClient::send(std::string_view data) {
  while (!data.empty()) {
    const ssize_t k = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (k <= 0) throw std::runtime_error("send failed");
    data.remove_prefix(static_cast<std::size_t>(k));
  }
}

bool TestClient::server_closed() {
  if (!buf_.empty()) return false;
  char c;
  const ssize_t k = ::recv(fd_, &c, 1, 0);
  return k == 0 || (k < 0 && errno == ECONNRESET);
}

void TestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestClient::fill() {
  char block[65536];
  const ssize_t k = ::recv(fd_, block, sizeof block, 0);
  if (k < 0) throw std::runtime_error("receive failed or timed out");
  buf_.append(block, static_cast<std::size_t>(k));
  return k > 0;
}

int hold_port(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int zero = 0, one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace korlib::testing
