#include "korlib/platform/socket_wait.h"

#include <winsock2.h>

#include <mutex>
#include <unordered_set>

#include "korlib/platform/win32_support.h"

namespace korlib {

namespace {

// A WSAPoll is not surely woken when another thread shuts its socket down
// (Wine's never is), so a long wait looks between slices of this length
// whether its socket was shut down here: a connection closed to make room
// for new clients then ends its thread at once instead of at its idle time
// limit.
constexpr int kSliceMs = 100;

std::mutex g_shut_mutex;
std::unordered_set<SOCKET> g_shut;  // shut down here, not yet seen by a wait

// Whether `s` was shut down here since the last look. A send of no bytes
// fails on a connection that was shut down and is only tried then (a
// socket of the same number made since answers it and waits on).
bool shut_down_here(SOCKET s) {
  {
    std::lock_guard lock(g_shut_mutex);
    if (g_shut.erase(s) == 0) return false;
  }
  return ::send(s, "", 0, 0) == SOCKET_ERROR;
}

}  // namespace

WaitResult wait_socket(NativeSocket socket, SocketEvent event, int timeout_ms,
                       const char* what) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = event == SocketEvent::kReadable ? POLLRDNORM : POLLWRNORM;
  int left = timeout_ms;
  for (;;) {
    const int slice = left < 0 || left > kSliceMs ? kSliceMs : left;
    const int rc = ::WSAPoll(&p, 1, slice);
    if (rc > 0) return WaitResult::kReady;
    if (rc < 0) {
      if (::WSAGetLastError() == WSAEINTR) return WaitResult::kInterrupted;
      throw win32::windows_error(what, static_cast<unsigned long>(::WSAGetLastError()));
    }
    if (shut_down_here(p.fd)) return WaitResult::kReady;
    if (left >= 0) {
      left -= slice;
      if (left <= 0) return WaitResult::kTimedOut;
    }
  }
}

void shutdown_socket(NativeSocket socket) {
  {
    std::lock_guard lock(g_shut_mutex);
    g_shut.insert(static_cast<SOCKET>(socket));
  }
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void ignore_broken_pipes() {
  // Windows has no SIGPIPE: a send to a closed connection fails with
  // WSAECONNRESET, which the connection already takes for a client gone.
}

}  // namespace korlib
