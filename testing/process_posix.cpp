// The Linux half of the process runner: fork and exec with three pipes.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "testing/process.h"

namespace korlib::testing {

// Feeds the input and drains both outputs in one poll loop, since a program blocked on a full
// output pipe would stop reading its input. The loop ends when both outputs reach their end or the
// deadline passes; the child is then reaped.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& input,
                      std::chrono::milliseconds timeout) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the program. If it inherited the write end
  // of its own input, it would never see end of file there.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  }
  // Built before the fork, so the child need not allocate memory; the pointers borrow from exe and
  // args, which outlive the call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies the program keeps.
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The program may stop reading early (or never start): a write to a pipe
  // without a reader then fails instead of ending the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  RunResult r;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to send, closing at once gives the program end of file; -1 marks the descriptor
  // as closed from here on.
  if (input.empty()) in_fd = (::close(in_fd), -1);
  bool out_open = true, err_open = true;
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_open || err_open) {
    // The 50 ms limit on the poll lets the deadline be checked even while the program is silent.
    pollfd fds[3] = {{out_pipe[0], static_cast<short>(out_open ? POLLIN : 0), 0},
                     {err_pipe[0], static_cast<short>(err_open ? POLLIN : 0), 0},
                     {in_fd, POLLOUT, 0}};
    ::poll(fds, in_fd >= 0 ? 3 : 2, 50);
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      if (open && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file: every holder of the write end has closed it. Bytes still buffered
        // at a hang-up are read first.
        if (n <= 0) {
          open = false;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write means the program no longer reads, which is not an error of the run; its
      // output is still collected.
      if (n < 0 || written == input.size()) in_fd = (::close(in_fd), -1);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // Death by any signal also gives -1, not just the timeout.
  r.status = !killed && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace korlib::testing
