// The socket of one connection with every wait bounded, and what its errors
// mean. Used by the connection's own thread only.
#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "korlib/platform/socket_wait.h"

namespace korlib {

// Whether `ec` says the client closed or reset the connection.
bool is_client_gone(const boost::system::error_code& ec);

// Waits until `socket` is ready for `event` (an end or error counts as
// ready); false when `deadline` (none: no limit) came first. Throws Error
// (kIo) when the system refuses the wait.
bool wait_for(NativeSocket socket, SocketEvent event,
              std::optional<std::chrono::steady_clock::time_point> deadline);

// The connection's socket with every wait bounded. The socket is
// non-blocking and each read or write polls it first, because Asio's
// blocking calls ignore socket time limits. A read that reaches its deadline
// fails with asio::error::timed_out; a write fails the same way when it made
// no progress for the write limit. A Beast SyncReadStream and SyncWriteStream.
class BoundedStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  BoundedStream(boost::asio::ip::tcp::socket& socket,
                std::chrono::milliseconds write_timeout);
  executor_type get_executor() { return socket_.get_executor(); }
  NativeSocket native_handle() { return socket_.native_handle(); }

  // The time by which reads must end; none: they wait without limit.
  void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    read_deadline_ = deadline;
  }
  // Waits until the socket has bytes (or an end or error) to read; false
  // when the read deadline came first.
  bool wait_readable();

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    return bounded([&] { return socket_.read_some(buffers, ec); }, ec,
                   &BoundedStream::wait_readable);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return or_throw(
        [&](boost::system::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return bounded([&] { return socket_.write_some(buffers, ec); }, ec,
                   &BoundedStream::wait_writable);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return or_throw(
        [&](boost::system::error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  bool wait_writable();

  // Repeats the non-blocking `step` (which sets `ec`) after each `wait`
  // until it does not block; a wait that ends at its limit fails with
  // timed_out.
  template <class Step>
  std::size_t bounded(Step step, boost::system::error_code& ec,
                      bool (BoundedStream::*wait)()) {
    for (;;) {
      const std::size_t n = step();
      if (ec != boost::asio::error::would_block) return n;
      if (!(this->*wait)()) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
    }
  }
  template <class Call>
  static std::size_t or_throw(Call call) {
    boost::system::error_code ec;
    const std::size_t n = call(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds write_timeout_;
  std::optional<std::chrono::steady_clock::time_point> read_deadline_;
};

}  // namespace korlib
