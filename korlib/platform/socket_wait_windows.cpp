#include "korlib/platform/socket_wait.h"

#include <winsock2.h>

#include "korlib/platform/win32_support.h"

namespace korlib {

namespace {

// A WSAPoll is not surely woken when another thread shuts its socket down
// (Wine's never is), so a long wait looks at the socket between slices of
// this length:
// a connection closed to make room for new clients then ends its thread at
// once instead of at its idle time limit.
constexpr int kSliceMs = 100;

// Whether the connection was shut down here or has failed: a send of no
// bytes does nothing on a sound connection and fails on one that ended. A
// listening socket, never connected, fails it otherwise and is left to the
// poll.
bool connection_ended(SOCKET s) {
  if (::send(s, "", 0, 0) != SOCKET_ERROR) return false;
  switch (::WSAGetLastError()) {
    case WSAESHUTDOWN:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
      return true;
    default:
      return false;
  }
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
    if (connection_ended(p.fd)) return WaitResult::kReady;
    if (left >= 0) {
      left -= slice;
      if (left <= 0) return WaitResult::kTimedOut;
    }
  }
}

void shutdown_socket(NativeSocket socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void ignore_broken_pipes() {
  // Windows has no SIGPIPE: a send to a closed connection fails with
  // WSAECONNRESET, which the connection already takes for a client gone.
}

}  // namespace korlib
