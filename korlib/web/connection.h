// One connection of the HTTP server: reads requests one after another,
// keeps the connection alive as HTTP/1.1 allows, bounds the wait for a
// further request line, answers malformed heads with an error response and
// writes the access and error lines of the log. Runs on the connection's own
// thread; nothing in it is shared with other connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "korlib/web/gateway.h"
#include "korlib/web/settings.h"

namespace korlib {

// The open connections of one server and the threads serving them, so the
// server can end them when it goes away: a connection thread that still ran
// while the program exits would log through a logger already destroyed.
class ConnectionRegistry {
 public:
  // Counts a connection thread about to start with its socket `fd`. False
  // once close_all() has begun: the connection is then not served.
  bool add(int fd);
  // The socket is about to be closed: close_all() must no longer touch `fd`,
  // which the system may hand to another file.
  void forget_socket(int fd);
  // The last step of a connection thread.
  void thread_done();
  // Shuts every open socket down in both directions, which ends its blocked
  // reads and writes, and waits up to `wait` for the threads to end. Returns
  // how many still run.
  std::size_t close_all(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::set<int> sockets_;
  std::size_t threads_ = 0;
  bool closing_ = false;
};

// What every connection of one server shares; kept alive by the connections
// themselves, so a connection thread may outlive its server object.
struct ServerContext {
  boost::asio::io_context io;
  Application application;
  ServerSettings settings;
  std::string server_name;
  std::uint16_t server_port = 0;
  std::shared_ptr<ConnectionRegistry> connections =
      std::make_shared<ConnectionRegistry>();
};

// Whether `ec` says the client closed or reset the connection.
bool is_client_gone(const boost::system::error_code& ec);

class KorWSGIRequestHandler {
 public:
  KorWSGIRequestHandler(boost::asio::ip::tcp::socket socket,
                        std::shared_ptr<const ServerContext> server);

  // Serves the connection until it ends, then shuts it down and closes it.
  // Never throws: a client gone, an idle keep-alive connection and any other
  // failure end only this connection and are logged.
  void handle();

  // Reads and answers one request, waiting at most `read_timeout` for its
  // request line (none: no limit). Throws IdleTimeout when that wait runs
  // out, ClientDisconnected or boost::system::system_error when the client
  // goes away.
  void _handle_one(std::optional<std::chrono::milliseconds> read_timeout);

  // Access line at DEBUG: the client's address, a blank and `message`.
  void log_message(const std::string& message) const;
  // Error line at ERROR, in the same form.
  void log_error(const std::string& message) const;
  // The access line of an answered request: request line, status, bytes.
  void log_request(const std::string& code, const std::string& size) const;
  // The stream for the application's diagnostics and for tracebacks.
  ErrorStream& get_stderr() const;

  // Whether the request body rest that the application left unread is too
  // large (or of unknown size) to be skipped, so the connection must close.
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

  // Length of the request line in the read buffer (line feed included), 0
  // when the client closed before sending a byte, or max_request_line + 1
  // for a line that is too long.
  std::size_t read_request_line(std::optional<std::chrono::milliseconds> timeout);
  void send_error(int code, const std::string& reason, const std::string& explain);
  void skip_body_rest();
  void linger();
  std::size_t read_body(char* dst, std::size_t n);

  std::shared_ptr<const ServerContext> server_;  // outlives socket_
  boost::asio::ip::tcp::socket socket_;
  std::string client_address_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::uint64_t body_read_ = 0;
  bool expect_continue_ = false;
  bool unread_body_at_close_ = false;
};

}  // namespace korlib
