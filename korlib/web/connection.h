// One connection of the HTTP server: the loop that reads requests one after
// another, keeps the connection alive as HTTP/1.1 allows, bounds every wait
// on the client (request line, head, body, writes), answers malformed heads
// and failed body reads itself, hands every other request to the
// application and its answer to the response side, and writes the access and
// error lines of the log. It alone decides what a failed read or write, or a
// client gone, means for the connection. Runs on the connection's own
// thread; what it shares with other connections (ServerContext) is safe from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "korlib/platform/memory.h"
#include "korlib/web/bounded_stream.h"
#include "korlib/web/connection_registry.h"
#include "korlib/web/gateway.h"
#include "korlib/web/settings.h"

namespace korlib {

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
class KorWSGIRequestHandler {
 public:
  KorWSGIRequestHandler(boost::asio::ip::tcp::socket socket,
                        std::shared_ptr<const ServerContext> server);

  // Serves the connection until it ends, then shuts it down and closes it.
  // Never throws: a client gone, an idle keep-alive connection, a client
  // too slow for the time limits and any other failure end only this
  // connection and are logged.
  void handle();

 private:
  class Body;
  class Sink;
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
  using Clock = std::chrono::steady_clock;

  // How a request or the connection ended.
  enum class End {
    kKeepAlive,   // the next request may follow
    kClose,       // the connection ends as the exchange asked
    kIdle,        // no request came within the keep-alive limit
    kClientGone,  // the client closed or reset the connection
    kTimedOut,    // the client did not read or send in time
  };
  // Why the request body could not be read.
  enum class BodyFailure { kNone, kClientGone, kTimedOut, kMalformed };

  // Everything that belongs to one request; reset whole before each.
  struct RequestState {
    std::unique_ptr<Parser> parser;  // from a head that passed the checks
    std::string raw_requestline;     // the request line as read, line end included
    std::string requestline;         // the same without its line end
    bool keep_alive = false;         // the client asked to keep the connection
    bool expect_continue = false;    // "100 Continue" is owed before the body
    std::optional<Clock::time_point> body_deadline;
    std::uint64_t body_read = 0;
    BodyFailure body_failure = BodyFailure::kNone;
    std::string body_failure_text;
  };

  // What read_head() found at the front of the read buffer.
  struct Head {
    enum Kind {
      kComplete,      // the request line and header lines up to the blank line
      kClosed,        // the client closed before sending anything but blanks
      kClientGone,    // the client left during the head
      kLineTooLong,   // request line over max_request_line
      kFieldTooLong,  // a header line over max_request_line
      kTooLarge,      // the head over max_request_head
      kTimedOut,      // the head did not come within head_timeout
      kIdle,          // no first byte within the wait allowed
    } kind;
    std::size_t size = 0;  // bytes of the head, blank line included
  };

  // Reads and answers one request, waiting at most `read_timeout` for its
  // first byte (none: no limit).
  End serve_one(std::optional<std::chrono::milliseconds> read_timeout);
  Head read_head(std::optional<std::chrono::milliseconds> timeout);
  // The answer of the application, or of the connection when the body read
  // failed.
  End answer(RequestEnviron& environ);
  End send_error(int code, const std::string& reason, const std::string& explain);
  // What a failed write or read with `ec` means; throws
  // boost::system::system_error for failures that are not the client's.
  static End end_of(const boost::system::error_code& ec, const char* what);
  // Whether the request body rest that the application left unread is too
  // large (or of unknown size, or broken) to be skipped, so the connection
  // must close.
  bool body_rest_forces_close() const;
  void skip_body_rest();
  void linger();
  std::size_t read_body(char* dst, std::size_t n);
  [[noreturn]] void body_failed(BodyFailure failure, int code, const std::string& text);
  void release_large_buffer();

  // Access line at DEBUG: the client's address, a blank and `message`, its
  // control characters escaped.
  void log_message(const std::string& message) const;
  // Error line at ERROR, in the same form.
  void log_error(const std::string& message) const;
  // The access line of an answered request: request line, status, bytes.
  void log_request(const std::string& code, const std::string& size) const;

  std::shared_ptr<const ServerContext> server_;  // outlives socket_
  boost::asio::ip::tcp::socket socket_;
  BoundedStream stream_;
  std::string client_address_;
  boost::beast::basic_flat_buffer<LargeBlockAllocator<char>> buffer_;
  RequestState req_;
  // Bytes of a request may still come when the connection ends: read them
  // for a while after the last answer, so that closing does not reset the
  // connection before the client has read that answer.
  bool unread_body_at_close_ = false;
};

}  // namespace korlib
