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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
  // mkdtemp writes the real name over the six X in the buffer itself, so tmpl names the folder
  // only after this call and path_ must be taken from it afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Reads to the end through a bare descriptor, so that each failure can be reported with its errno.
// An empty file gives an empty string; a folder opens but fails at the first read.
std::string read_file(const std::string& fn) {
  const int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(fn + ": cannot be read: " + std::strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts read before it took data is no error: the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the reason for the failed read is kept first.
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

// ---- What the system offers ----

std::string no_fifos() { return ""; }

std::string no_folder_links() { return ""; }

std::string no_replacing_open_files() { return ""; }

std::string no_moving_open_files() { return ""; }

std::string no_python_zoneinfo() { return ""; }

// Root passes the permission checks, so a test that waits for a refused open would see it succeed.
// The effective user counts, not the one who logged in.
std::string no_permission_bits() {
  return ::geteuid() == 0 ? "root passes every permission bit" : "";
}

std::string no_file_size_limit() { return ""; }

void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::runtime_error("cannot make the FIFO " + path + ": " +
                             std::strerror(errno));
  }
}

// O_NONBLOCK lets the open return at once; without it the call would wait until some writer opens
// the other end. The caller owns the descriptor and gives it back through close_descriptor.
int open_fifo_reader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

void close_descriptor(int fd) { ::close(fd); }

// Looks through this process's own descriptors for one whose link names the file; handles in child
// processes do not count. The file must exist, as canonical throws otherwise.
bool holds_open(const std::string& path) {
  const auto target = fs::canonical(path);
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A link that cannot be read gives an empty path, which equals no canonical one, so the error
    // needs no check of its own.
    if (fs::read_symlink(e.path(), ec) == target) return true;
  }
  return false;
}

void make_folder_link(const std::string& target, const std::string& link) {
  fs::create_directory_symlink(target, link);
}

unsigned file_mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno));
  }
  // The mask drops the file type: a regular file's 0100644 becomes 0644.
  return st.st_mode & 07777;
}

// chmod applies no umask, so the permission bits given to set_file_mode come back from file_mode
// as they were.
unsigned mode_as_kept(unsigned mode) { return mode; }

void set_file_mode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error(path + ": cannot change its mode: " + std::strerror(errno));
  }
}

// The limit holds for the whole process and its later children, not just for one file. Whether it
// took effect is in ok_, and why_ says what failed.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit old;
  if (::getrlimit(RLIMIT_FSIZE, &old) != 0) {
    why_ = std::string("cannot read the file size limit: ") + std::strerror(errno);
    return;
  }
  old_[0] = old.rlim_cur;
  old_[1] = old.rlim_max;
  // A write beyond the cap fails with EFBIG instead of ending the process.
  old_handler_ = reinterpret_cast<void*>(::signal(SIGXFSZ, SIG_IGN));
  // Only the soft limit moves. A lowered hard limit could not be raised again by an ordinary
  // process, and the destructor could not restore it.
  rlimit lower = old;
  lower.rlim_cur = bytes;
  ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  if (!ok_)
    why_ = std::string("cannot lower the file size limit: ") + std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit() {
  // The limit goes back up before the signal's handler returns, so no write meets the low cap
  // while SIGXFSZ can end the process.
  if (ok_) {
    const rlimit old{old_[0], old_[1]};
    ::setrlimit(RLIMIT_FSIZE, &old);
  }
  if (old_handler_ || ok_)
    ::signal(SIGXFSZ, reinterpret_cast<sighandler_t>(old_handler_));
}

HeldOpen::HeldOpen(const std::string&)
    : why_("a rename replaces a file that another program holds open") {}

void HeldOpen::release() {}

// Once ended is true the child has been reaped and its pid may belong to another process, so
// waitpid must not be called with it again.
struct Beside::State {
  pid_t pid = -1;
  int status = -1;
  bool ended = false;
};

// The work runs in a forked copy: what it changes in memory stays there, and only its exit code
// comes back. That code has 8 bits, so a result of 256 reads as 0 and -1 as 255.
Beside::Beside(std::function<int()> work) : state_(std::make_unique<State>()) {
  state_->pid = ::fork();
  if (state_->pid < 0) throw std::runtime_error("fork failed");
  if (state_->pid == 0) {
    // The child must not leave this block, or a second copy of the test would run on. An exception
    // therefore ends it with status 1, and _exit skips the flush of stdio buffers copied from the
    // parent.
    int status = 1;
    try {
      status = work();
    } catch (...) {
    }
    ::_exit(status);
  }
}

Beside::~Beside() { status(); }

// WNOHANG makes waitpid return 0 while the child still runs. The call that finds it ended also
// stores the status for status().
bool Beside::done() {
  if (state_->ended) return true;
  int st = 0;
  if (::waitpid(state_->pid, &st, WNOHANG) != state_->pid) return false;
  state_->ended = true;
  state_->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return true;
}

// Blocks until the child ends, unless done() has already collected it. A child ended by a signal
// gives -1.
int Beside::status() {
  if (!state_->ended) {
    int st = 0;
    ::waitpid(state_->pid, &st, 0);
    state_->ended = true;
    state_->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return state_->status;
}

PlantTree::PlantTree() {
  char tmpl[] = "/tmp/dosel-plant-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (const char* d : {"set", "comm", "dosel"}) fs::create_directories(root_ / d);
}

// Both outputs are read in one loop, since a child blocks once a pipe that nobody empties is full.
// A program that cannot be started shows up as status 127, not as an exception.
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
    // The folder changes before execv, so a relative exe is looked up from workdir().
    if (::chdir(workdir().c_str()) != 0) ::_exit(127);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  // Set before the loop so that while_running can find the process, and cleared once it is reaped.
  running_pid_ = pid;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A pipe ends, with read giving 0, only when its last write end is closed; this is why the
  // parent closed its own copies above.
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // The wait is at most 50 ms, so while_running and the deadline get their turn even when the
    // child prints nothing.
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
    // The callback gets the whole error output so far, not just the new part.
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

bool ImmutableFile::set(bool on) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only the one bit changes; the file's other attributes are written back as they were read.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // fail() builds its message from errno, which close may overwrite.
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
  // For 65536 bytes this gives "size=65536,mode=0755".
  const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", tmpl, "tmpfs", 0, opts.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // The unmount comes first, as a mount point cannot be removed. MNT_DETACH lets it succeed even
  // while files on the disk are open.
  if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

void SmallDisk::fill() {
  const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string block(4096, 'x');
  // A short write still counts as progress: the loop ends only when nothing more is taken.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last page may have taken a part of a block: fill it to the byte.
  while (::write(fd, "x", 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::free() { fs::remove(path("filler")); }

void SmallDisk::make_read_only() {
  if (::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    throw std::runtime_error("cannot remount " + root_ +
                             " read only: " + std::strerror(errno));
  }
}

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
    // A constructor that throws gets no destructor call, so the socket is closed here.
    close();
    throw std::runtime_error("cannot connect to " + address);
  }
  // A silent server makes a receive fail after five seconds instead of hanging the test.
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

// Bytes still in buf_ mean there is more to read. Otherwise it waits for one byte, which is not
// kept if it comes, so call this when no more data is expected; a timeout counts as not closed.
bool TestClient::server_closed() {
  if (!buf_.empty()) return false;
  char c;
  const ssize_t k = ::recv(fd_, &c, 1, 0);
  return k == 0 || (k < 0 && errno == ECONNRESET);
}

void TestClient::set_receive_buffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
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

// Clearing IPV6_V6ONLY makes the one socket take the port for IPv4 as well. Nothing accepts here;
// the caller owns the descriptor, and -1 means the port could not be held.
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
