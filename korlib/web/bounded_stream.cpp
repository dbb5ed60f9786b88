/*
 * Tells errors that mean a departed client from others, and bounds the waits on a socket. Both
 * BoundedStream waits end in wait_for(), which turns a point in time into millisecond timeouts.
 * Reads share one deadline set beforehand, while a write wait starts its own limit, so a slow
 * write that still moves goes on.
 */
#include "korlib/web/bounded_stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <boost/beast/http/error.hpp>

#include "korlib/error.h"

namespace korlib {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

bool is_client_gone(const boost::system::error_code& ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::eof ||
         ec == asio::error::shut_down || ec == http::error::end_of_stream ||
         ec == http::error::partial_message;
}

bool wait_for(NativeSocket socket, SocketEvent event,
              std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on 0. A deadline further off
      // than INT_MAX ms takes several rounds, since a timeout ends the loop only once the deadline
      // has come.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    const WaitResult r =
        wait_socket(socket, event, timeout_ms, "cannot wait for the client");
    if (r == WaitResult::kReady) return true;
    if (r == WaitResult::kTimedOut && Clock::now() >= *deadline) return false;
  }
}

BoundedStream::BoundedStream(asio::ip::tcp::socket& socket,
                             std::chrono::milliseconds write_timeout)
    : socket_(socket), write_timeout_(write_timeout) {}

bool BoundedStream::wait_readable() {
  return wait_for(socket_.native_handle(), SocketEvent::kReadable, read_deadline_);
}

bool BoundedStream::wait_writable() {
  return wait_for(socket_.native_handle(), SocketEvent::kWritable,
                  Clock::now() + write_timeout_);
}

}  // namespace korlib
