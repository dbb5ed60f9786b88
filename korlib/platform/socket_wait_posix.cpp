/*
 * Waits with a single poll call per wait and maps its result onto WaitResult.
 */
#include "korlib/platform/socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

#include "korlib/error.h"

namespace korlib {

WaitResult wait_socket(NativeSocket socket, SocketEvent event, int timeout_ms,
                       const char* what) {
  pollfd p{socket, static_cast<short>(event == SocketEvent::kReadable ? POLLIN : POLLOUT),
           0};
  const int rc = ::poll(&p, 1, timeout_ms);
  // poll reports POLLHUP and POLLERR unasked, so a closed or failed connection counts as ready
  // too.
  if (rc > 0) return WaitResult::kReady;
  if (rc == 0) return WaitResult::kTimedOut;
  // The time already waited is not reported; a caller that waits again sets its own limit.
  if (errno == EINTR) return WaitResult::kInterrupted;
  throw_errno(what);
}

void shutdown_socket(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace korlib
