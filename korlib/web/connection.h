// One connection of the HTTP server: reads requests one after another,
// keeps the connection alive as HTTP/1.1 allows, bounds every wait on the
// client (request line, head, body, writes), answers malformed heads with an
// error response and writes the access and error lines of the log. Runs on
// the connection's own thread; the registry of open connections is the only
// thing shared with other connections and is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "korlib/web/gateway.h"
#include "korlib/web/settings.h"

namespace korlib {

// The open connections of one server and the threads serving them: caps
// their number, closes the longest-idle one to make room, and ends them all
// when the server goes away (a connection thread that still ran while the
// program exits would log through a logger already destroyed).
class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t max_connections = 256)
      : max_connections_(max_connections) {}

  enum class Admission { kAdmitted, kFull, kClosing };
  // Counts a connection thread about to start with its socket `fd`. At the
  // cap, the connection idle longest is shut down to make room for it; when
  // none is idle the answer is kFull, and kClosing once close_all() has
  // begun: the connection is then not served.
  Admission add(int fd);
  // Whether the connection `fd` waits for a request with nothing of it
  // read yet; only such connections are closed to make room. Unknown
  // sockets are ignored.
  void set_idle(int fd, bool idle);
  // The socket is about to be closed: the registry must no longer touch
  // `fd`, which the system may hand to another file.
  void forget_socket(int fd);
  // The last step of a connection thread.
  void thread_done();
  // Shuts every open socket down in both directions, which ends its waits,
  // and waits up to `wait` for the threads to end. Returns how many still
  // run.
  std::size_t close_all(std::chrono::milliseconds wait);
  // Connection threads that run now.
  std::size_t threads() const;
  // Connections closed to make room since the last call.
  std::size_t take_closed_for_room();

 private:
  struct Entry {
    bool idle = false;
    bool closed = false;  // shut down to make room; no longer counted
    std::chrono::steady_clock::time_point idle_since;
  };

  const std::size_t max_connections_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::map<int, Entry> sockets_;
  std::size_t counted_ = 0;  // entries not closed to make room
  std::size_t threads_ = 0;
  std::size_t closed_for_room_ = 0;
  bool closing_ = false;
};

// The connection's socket with every wait bounded. The socket is
// non-blocking and each read or write polls it first, because Asio's
// blocking calls ignore socket time limits. A read that reaches its deadline
// fails with asio::error::timed_out; a write fails the same way when it made
// no progress for the write limit. A Beast SyncReadStream and SyncWriteStream.
class ConnectionStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  ConnectionStream(boost::asio::ip::tcp::socket& socket,
                   std::chrono::milliseconds write_timeout);
  executor_type get_executor() { return socket_.get_executor(); }
  int native_handle() { return socket_.native_handle(); }

  // The time by which reads must end; none: they wait without limit.
  void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    read_deadline_ = deadline;
  }
  // Waits until the socket has bytes (or an end or error) to read; false
  // when the read deadline came first.
  bool wait_readable();

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t n = socket_.read_some(buffers, ec);
      if (ec != boost::asio::error::would_block) return n;
      if (!wait_readable()) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
    }
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t n = socket_.write_some(buffers, ec);
      if (ec != boost::asio::error::would_block) return n;
      if (!wait_writable()) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
    }
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool wait_writable();

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds write_timeout_;
  std::optional<std::chrono::steady_clock::time_point> read_deadline_;
};

// What every connection of one server shares; kept alive by the connections
// themselves, so a connection thread may outlive its server object.
struct ServerContext {
  boost::asio::io_context io;
  Application application;
  ServerSettings settings;
  std::string server_name;
  std::uint16_t server_port = 0;
  // Made by the server with its cap; the default serves a lone handler.
  std::shared_ptr<ConnectionRegistry> connections =
      std::make_shared<ConnectionRegistry>();
};

// A block mapped from the system for LargeBlockAllocator; throws
// std::bad_alloc when the system has no memory to map.
void* map_block(std::size_t bytes);
void unmap_block(void* p, std::size_t bytes);

// Blocks of 64 KiB and more come straight from the system and go back to it
// when freed: a long request head must not leave its memory in the heap of
// a connection thread once its connection has closed.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  static constexpr std::size_t kLarge = 65536;
  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kLarge) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kLarge) return std::allocator<T>().deallocate(p, n);
    unmap_block(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const {
    return true;
  }
};
// Whether `ec` says the client closed or reset the connection.
bool is_client_gone(const boost::system::error_code& ec);

class KorWSGIRequestHandler {
 public:
  KorWSGIRequestHandler(boost::asio::ip::tcp::socket socket,
                        std::shared_ptr<const ServerContext> server);

  // Serves the connection until it ends, then shuts it down and closes it.
  // Never throws: a client gone, an idle keep-alive connection, a client
  // too slow for the time limits and any other failure end only this
  // connection and are logged.
  void handle();

  // Reads and answers one request, waiting at most `read_timeout` for its
  // first byte (none: no limit). Throws IdleTimeout when that wait runs out,
  // ClientDisconnected or boost::system::system_error when the client goes
  // away.
  void _handle_one(std::optional<std::chrono::milliseconds> read_timeout);

  // Access line at DEBUG: the client's address, a blank and `message`, its
  // control characters escaped.
  void log_message(const std::string& message) const;
  // Error line at ERROR, in the same form.
  void log_error(const std::string& message) const;
  // The access line of an answered request: request line, status, bytes.
  void log_request(const std::string& code, const std::string& size) const;
  // The stream for the application's diagnostics and for tracebacks.
  ErrorStream& get_stderr() const;

  // Whether the request body rest that the application left unread is too
  // large (or of unknown size, or broken) to be skipped, so the connection
  // must close.
  bool body_rest_forces_close() const;

  struct IdleTimeout {};

  bool close_connection = true;
  std::string raw_requestline;  // the request line as read, line end included
  std::string requestline;      // the same without its line end
  std::string request_version;  // "HTTP/1.1"
  std::string command;          // the method

 private:
  friend class ConnectionBody;
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  // What read_head() found at the front of the read buffer.
  struct Head {
    enum Kind {
      kComplete,      // the request line and header lines up to the blank line
      kClosed,        // the client closed before sending anything but blanks
      kLineTooLong,   // request line over max_request_line
      kFieldTooLong,  // a header line over max_request_line
      kTooLarge,      // the head over max_request_head
      kTimedOut,      // the head did not come within head_timeout
    } kind;
    std::size_t size = 0;  // bytes of the head, blank line included
  };
  Head read_head(std::optional<std::chrono::milliseconds> timeout);
  // The status and reason of a head that standard clients and proxies would
  // not take as it is, or 0.
  int check_head(std::string_view head, std::string& reason) const;
  void send_error(int code, const std::string& reason, const std::string& explain);
  void skip_body_rest();
  void linger();
  std::size_t read_body(char* dst, std::size_t n);
  void release_large_buffer();

  std::shared_ptr<const ServerContext> server_;  // outlives socket_
  boost::asio::ip::tcp::socket socket_;
  ConnectionStream stream_;
  std::string client_address_;
  boost::beast::basic_flat_buffer<LargeBlockAllocator<char>> buffer_;
  std::optional<std::chrono::steady_clock::time_point> body_deadline_;
  std::optional<Parser> parser_;
  std::uint64_t body_read_ = 0;
  bool body_failed_ = false;
  bool expect_continue_ = false;
  bool unread_body_at_close_ = false;
};

}  // namespace korlib
