#pragma once
// Waiting on one socket with a time limit, and the process-wide set-up that
// keeps a vanished client from costing more than a write error. Safe from
// any thread.

#include <cstdint>

namespace korlib {

// The system's handle of a socket, as Asio's native_handle() gives it.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

enum class SocketEvent { kReadable, kWritable };

enum class WaitResult {
  kReady,        // ready for the event, or at its end or in error: the next
                 // read or write says which
  kTimedOut,     // `timeout_ms` passed first
  kInterrupted,  // a signal ended the wait early
};

// Waits until `socket` is ready for `event`, at most `timeout_ms`
// milliseconds (negative: without limit). Throws Error (kIo) with `what`
// when the system refuses the wait.
WaitResult wait_socket(NativeSocket socket, SocketEvent event, int timeout_ms,
                       const char* what);

// Ends both directions of `socket` so that the thread that reads it sees
// the end of the connection; the handle stays open for that thread to
// close. Errors are ignored: a socket already closed needs nothing.
void shutdown_socket(NativeSocket socket);

// A write to a client that has gone fails with an error instead of ending
// the process (SIGPIPE is ignored; Windows sends no such signal).
void ignore_broken_pipes();

}  // namespace korlib
