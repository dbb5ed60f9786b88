#include "korlib/platform/socket_wait.h"

#include <winsock2.h>

#include "korlib/platform/win32_support.h"

namespace korlib {

WaitResult wait_socket(NativeSocket socket, SocketEvent event, int timeout_ms,
                       const char* what) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = event == SocketEvent::kReadable ? POLLRDNORM : POLLWRNORM;
  const int rc = ::WSAPoll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
  if (rc > 0) return WaitResult::kReady;
  if (rc == 0) return WaitResult::kTimedOut;
  if (::WSAGetLastError() == WSAEINTR) return WaitResult::kInterrupted;
  throw win32::windows_error(what, static_cast<unsigned long>(::WSAGetLastError()));
}

void shutdown_socket(NativeSocket socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void ignore_broken_pipes() {
  // Windows has no SIGPIPE: a send to a closed connection fails with
  // WSAECONNRESET, which the connection already takes for a client gone.
}

}  // namespace korlib
