#include "korlib/web/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "korlib/utils/logging.h"
#include "korlib/web/error_stream.h"
#include "korlib/web/response.h"

namespace korlib {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

bool is_client_gone(const boost::system::error_code& ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::eof ||
         ec == asio::error::shut_down || ec == http::error::end_of_stream ||
         ec == http::error::partial_message;
}

namespace {

// Waits until the socket has bytes (or an end or error) to read; false when
// `timeout` ran out first.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (rc >= 0) return rc > 0;
    if (errno != EINTR) throw_errno("cannot wait for the client");
  }
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the request line names HTTP/2 or later, which this server does
// not speak (the parser takes only 1.x and would call it malformed).
bool version_too_new(std::string_view line) {
  const std::size_t blank = line.find_last_of(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view version = line.substr(blank + 1);
  return version.size() >= 6 && version.substr(0, 5) == "HTTP/" && version[5] >= '2' &&
         version[5] <= '9';
}

}  // namespace

// The body of the current request, read through the connection's parser.
class ConnectionBody : public BodyStream {
 public:
  explicit ConnectionBody(KorWSGIRequestHandler& handler) : handler_(handler) {}
  std::size_t read(char* dst, std::size_t n) override {
    return handler_.read_body(dst, n);
  }

 private:
  KorWSGIRequestHandler& handler_;
};

bool ConnectionRegistry::add(int fd) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  sockets_.insert(fd);
  ++threads_;
  return true;
}

void ConnectionRegistry::forget_socket(int fd) {
  std::lock_guard lock(mutex_);
  sockets_.erase(fd);
}

void ConnectionRegistry::thread_done() {
  std::lock_guard lock(mutex_);
  --threads_;
  done_.notify_all();
}

std::size_t ConnectionRegistry::close_all(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  done_.wait_for(lock, wait, [this] { return threads_ == 0; });
  return threads_;
}

KorWSGIRequestHandler::KorWSGIRequestHandler(tcp::socket socket,
                                             std::shared_ptr<const ServerContext> server)
    : server_(std::move(server)), socket_(std::move(socket)) {
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  client_address_ = ec ? std::string("-") : peer.address().to_string();
}

void KorWSGIRequestHandler::handle() {
  try {
    close_connection = true;
    _handle_one(std::nullopt);
    while (!close_connection) _handle_one(server_->settings.keepalive_timeout);
  } catch (const IdleTimeout&) {
    spdlog::debug("idle keep-alive connection closed");
  } catch (const ClientDisconnected&) {
    spdlog::info("silencing broken pipe error");
  } catch (const boost::system::system_error& e) {
    if (is_client_gone(e.code())) {
      spdlog::info("silencing broken pipe error");
    } else {
      spdlog::error("request handler failed{}",
                    exception_details(std::current_exception()));
    }
  } catch (...) {
    spdlog::error("request handler failed{}",
                  exception_details(std::current_exception()));
  }
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (unread_body_at_close_ && !ec) linger();
  server_->connections->forget_socket(socket_.native_handle());
  socket_.close(ec);
}

void KorWSGIRequestHandler::_handle_one(
    std::optional<std::chrono::milliseconds> read_timeout) {
  const ServerSettings& settings = server_->settings;
  parser_.reset();
  body_read_ = 0;
  expect_continue_ = false;

  const std::size_t length = read_request_line(read_timeout);
  if (length > settings.max_request_line) {
    raw_requestline.clear();
    requestline.clear();
    request_version.clear();
    command.clear();
    send_error(414, "Request-URI Too Long", "The request line is too long.");
    return;
  }
  if (length == 0) {  // the client closed the connection
    close_connection = true;
    return;
  }
  raw_requestline.assign(static_cast<const char*>(buffer_.cdata().data()), length);
  requestline = raw_requestline;
  while (!requestline.empty() &&
         (requestline.back() == '\n' || requestline.back() == '\r')) {
    requestline.pop_back();
  }
  if (requestline.find_first_not_of(" \t\f\v\r") == std::string::npos) {
    close_connection = true;
    return;
  }

  if (version_too_new(requestline)) {
    send_error(505, "HTTP Version Not Supported",
               "Only HTTP/1.0 and HTTP/1.1 are served.");
    return;
  }
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(settings.max_request_head));
  parser_->body_limit(boost::none);  // the body is streamed to the application
  boost::system::error_code ec;
  http::read_header(socket_, buffer_, *parser_, ec);
  if (ec) {
    if (is_client_gone(ec))
      throw ClientDisconnected("client left during the request head");
    if (ec == http::error::header_limit) {
      send_error(431, "Request Header Fields Too Large", "The request head is too long.");
    } else {
      send_error(400, "Bad Request", "Bad request syntax (" + ec.message() + ").");
    }
    return;
  }
  const auto& msg = parser_->get();
  if (msg.version() != 10 && msg.version() != 11) {
    send_error(505, "HTTP Version Not Supported",
               "Only HTTP/1.0 and HTTP/1.1 are served.");
    return;
  }
  command = std::string(msg.method_string());
  request_version = msg.version() == 11 ? "HTTP/1.1" : "HTTP/1.0";
  close_connection = !msg.keep_alive();
  expect_continue_ =
      msg.version() == 11 && iequals(trim(msg[http::field::expect]), "100-continue");

  RequestEnviron environ;
  environ.method = command;
  const std::string_view target = msg.target();
  const std::size_t q = target.find('?');
  environ.path = percent_decode(target.substr(0, q));
  if (q != std::string_view::npos)
    environ.query_string = std::string(target.substr(q + 1));
  environ.protocol = request_version;
  environ.headers.reserve(16);
  for (const auto& field : msg) {
    environ.headers.emplace_back(std::string(field.name_string()),
                                 std::string(field.value()));
  }
  environ.content_type = find_header(environ.headers, "Content-Type").value_or("");
  if (const auto cl = msg.find(http::field::content_length); cl != msg.end()) {
    environ.content_length = parse_decimal(cl->value());
  }
  ConnectionBody body(*this);
  environ.input = &body;
  environ.remote_addr = client_address_;
  environ.server_name = server_->server_name;
  environ.server_port = server_->server_port;
  ErrorStream& errors = get_stderr();
  environ.errors = &errors;

  KorServerHandler response(socket_, errors, environ, settings.response);
  response.request_handler = this;
  response.run(server_->application);
  if (response.abandoned()) {
    close_connection = true;
    return;
  }
  if (!parser_->is_done()) {
    if (close_connection) {
      unread_body_at_close_ = true;
    } else {
      skip_body_rest();
    }
  }
}

std::size_t KorWSGIRequestHandler::read_request_line(
    std::optional<std::chrono::milliseconds> timeout) {
  const std::size_t limit = server_->settings.max_request_line + 1;
  for (;;) {
    const auto data = buffer_.cdata();
    const char* p = static_cast<const char*>(data.data());
    const std::size_t have = data.size();
    const void* nl = have > 0 ? std::memchr(p, '\n', std::min(have, limit)) : nullptr;
    if (nl) {
      return static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
    }
    if (have >= limit) return limit;
    // Only this wait is bounded; Asio's blocking reads ignore socket
    // timeouts, hence the poll before the read.
    if (timeout && !wait_readable(socket_.native_handle(), *timeout)) throw IdleTimeout{};
    boost::system::error_code ec;
    const std::size_t k = socket_.read_some(buffer_.prepare(16384), ec);
    if (ec == asio::error::eof) return have;
    if (ec) throw boost::system::system_error(ec, "cannot read the request line");
    buffer_.commit(k);
  }
}

std::size_t KorWSGIRequestHandler::read_body(char* dst, std::size_t n) {
  if (!parser_ || parser_->is_done() || n == 0) return 0;
  boost::system::error_code ec;
  if (expect_continue_) {
    // The client waits for this word before it sends the body; an
    // application that refuses the request without reading never sends it.
    expect_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(socket_, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) throw ClientDisconnected("client left before sending the request body");
  }
  auto& body = parser_->get().body();
  body.data = dst;
  body.size = n;
  body.more = true;
  http::read(socket_, buffer_, *parser_, ec);
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    if (is_client_gone(ec))
      throw ClientDisconnected("client left while sending the request body");
    throw Error(ErrorKind::kParse, "malformed request body: " + ec.message());
  }
  const std::size_t got = n - body.size;
  body_read_ += got;
  return got;
}

bool KorWSGIRequestHandler::body_rest_forces_close() const {
  if (!parser_ || parser_->is_done()) return false;
  if (expect_continue_) return true;  // the body was never asked for
  const auto& msg = parser_->get();
  const auto cl = msg.find(http::field::content_length);
  if (cl == msg.end()) return true;  // chunked: its size is unknown
  const auto declared = parse_decimal(cl->value());
  return !declared || *declared - body_read_ > server_->settings.max_skipped_body;
}

void KorWSGIRequestHandler::skip_body_rest() {
  char scratch[8192];
  while (read_body(scratch, sizeof scratch) > 0) {
  }
}

void KorWSGIRequestHandler::linger() {
  const auto deadline =
      std::chrono::steady_clock::now() + server_->settings.linger_timeout;
  char scratch[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(socket_.native_handle(), left)) return;
    boost::system::error_code ec;
    if (socket_.read_some(asio::buffer(scratch), ec) == 0 || ec) return;
  }
}

void KorWSGIRequestHandler::send_error(int code, const std::string& reason,
                                       const std::string& explain) {
  close_connection = true;
  unread_body_at_close_ = true;
  log_error("code " + std::to_string(code) + ", message " + reason);
  log_request(std::to_string(code), "-");
  const std::string body = "Error code: " + std::to_string(code) +
                           "\nMessage: " + reason + ".\n" + explain + "\n";
  const std::string head =
      "HTTP/1.1 " + std::to_string(code) + " " + reason +
      "\r\nServer: " + server_->settings.response.server_name +
      "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8"
      "\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head),
                                                     asio::buffer(body)};
  boost::system::error_code ec;
  asio::write(socket_, buffers, ec);
  if (ec)
    throw ClientDisconnected("client left before the error response " +
                             std::to_string(code));
}

void KorWSGIRequestHandler::log_message(const std::string& message) const {
  spdlog::debug("{} {}", client_address_, message);
}

void KorWSGIRequestHandler::log_error(const std::string& message) const {
  spdlog::error("{} {}", client_address_, message);
}

void KorWSGIRequestHandler::log_request(const std::string& code,
                                        const std::string& size) const {
  log_message("\"" + requestline + "\" " + code + " " + size);
}

ErrorStream& KorWSGIRequestHandler::get_stderr() const { return process_error_stream(); }

}  // namespace korlib
