#include "korlib/web/connection.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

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

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (or has an end or error); false
// when `deadline` (none: no limit) came first.
bool wait_for(int fd, short events, std::optional<Clock::time_point> deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return true;
    if (rc == 0 && Clock::now() >= *deadline) return false;
    if (rc < 0 && errno != EINTR) throw_errno("cannot wait for the client");
  }
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\f\v\r\n") == std::string_view::npos;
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

// The status of a head whose framing standard clients and proxies would read
// differently, with its reason in `why`; 0 for a sound head. `head` starts
// with the header line after the request line.
int check_fields(std::string_view head, std::string& why) {
  std::string codings;
  while (!head.empty()) {
    const std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      why = "Folded header lines are not accepted.";
      return 400;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        iequals(line.substr(0, colon), "Transfer-Encoding")) {
      if (!codings.empty()) codings += ",";
      codings += std::string(line.substr(colon + 1));
    }
  }
  if (codings.empty()) return 0;
  // Only "chunked" is decoded; a body in any other coding would be read as
  // the next request.
  std::string_view rest = codings;
  int chunked = 0;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view token = trim(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (token.empty()) continue;
    if (!iequals(token, "chunked") || ++chunked > 1) {
      why = "Only the chunked transfer coding is supported.";
      return 501;
    }
  }
  return 0;
}

}  // namespace

void* map_block(std::size_t bytes) {
  void* p =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void unmap_block(void* p, std::size_t bytes) { ::munmap(p, bytes); }

ConnectionStream::ConnectionStream(tcp::socket& socket,
                                   std::chrono::milliseconds write_timeout)
    : socket_(socket), write_timeout_(write_timeout) {}

bool ConnectionStream::wait_readable() {
  return wait_for(socket_.native_handle(), POLLIN, read_deadline_);
}

bool ConnectionStream::wait_writable() {
  return wait_for(socket_.native_handle(), POLLOUT, Clock::now() + write_timeout_);
}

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

ConnectionRegistry::Admission ConnectionRegistry::add(int fd) {
  std::lock_guard lock(mutex_);
  if (closing_) return Admission::kClosing;
  if (counted_ >= max_connections_) {
    auto oldest = sockets_.end();
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
      const Entry& e = it->second;
      if (e.idle && !e.closed &&
          (oldest == sockets_.end() || e.idle_since < oldest->second.idle_since)) {
        oldest = it;
      }
    }
    if (oldest == sockets_.end()) return Admission::kFull;
    // Its thread sees the end of the connection and closes it.
    oldest->second.closed = true;
    oldest->second.idle = false;
    --counted_;
    ++closed_for_room_;
    ::shutdown(oldest->first, SHUT_RDWR);
  }
  sockets_[fd] = Entry{};
  ++counted_;
  ++threads_;
  return Admission::kAdmitted;
}

void ConnectionRegistry::set_idle(int fd, bool idle) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end() || it->second.closed) return;
  it->second.idle = idle;
  if (idle) it->second.idle_since = Clock::now();
}

void ConnectionRegistry::forget_socket(int fd) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  if (!it->second.closed) --counted_;
  sockets_.erase(it);
}

void ConnectionRegistry::thread_done() {
  std::lock_guard lock(mutex_);
  --threads_;
  done_.notify_all();
}

std::size_t ConnectionRegistry::close_all(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (const auto& [fd, entry] : sockets_) ::shutdown(fd, SHUT_RDWR);
  done_.wait_for(lock, wait, [this] { return threads_ == 0; });
  return threads_;
}

std::size_t ConnectionRegistry::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t ConnectionRegistry::take_closed_for_room() {
  std::lock_guard lock(mutex_);
  return std::exchange(closed_for_room_, 0);
}

KorWSGIRequestHandler::KorWSGIRequestHandler(tcp::socket socket,
                                             std::shared_ptr<const ServerContext> server)
    : server_(std::move(server)),
      socket_(std::move(socket)),
      stream_(socket_, server_->settings.write_timeout) {
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  client_address_ = ec ? std::string("-") : peer.address().to_string();
  // Every read and write waits in poll() with its time limit.
  socket_.non_blocking(true, ec);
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
    } else if (e.code() == asio::error::timed_out) {
      log_message("connection closed: the client did not read or send in time");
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
  body_deadline_.reset();
  expect_continue_ = false;
  release_large_buffer();

  const Head head = read_head(read_timeout);
  const std::string_view data(static_cast<const char*>(buffer_.cdata().data()),
                              buffer_.size());
  if (head.kind == Head::kClosed) {
    close_connection = true;
    return;
  }
  if (head.kind == Head::kLineTooLong) {
    raw_requestline.clear();
    requestline.clear();
    request_version.clear();
    command.clear();
    send_error(414, "Request-URI Too Long", "The request line is too long.");
    return;
  }
  raw_requestline = std::string(data.substr(0, data.find('\n') + 1));
  requestline = raw_requestline;
  while (!requestline.empty() &&
         (requestline.back() == '\n' || requestline.back() == '\r')) {
    requestline.pop_back();
  }
  if (head.kind == Head::kTimedOut) {
    send_error(408, "Request Timeout",
               "The request head did not come within " +
                   std::to_string(settings.head_timeout.count() / 1000) + " s.");
    return;
  }
  if (head.kind != Head::kComplete) {
    send_error(431, "Request Header Fields Too Large",
               head.kind == Head::kFieldTooLong ? "A header line is too long."
                                                : "The request head is too long.");
    return;
  }
  if (is_blank(requestline)) {
    close_connection = true;
    return;
  }
  if (version_too_new(requestline)) {
    send_error(505, "HTTP Version Not Supported",
               "Only HTTP/1.0 and HTTP/1.1 are served.");
    return;
  }
  std::string why;
  if (const int code = check_fields(
          data.substr(raw_requestline.size(), head.size - raw_requestline.size()), why)) {
    send_error(code, code == 501 ? "Not Implemented" : "Bad Request", why);
    return;
  }
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(settings.max_request_head));
  parser_->body_limit(boost::none);  // the body is streamed to the application
  parser_->eager(false);
  boost::system::error_code ec;
  parser_->put(asio::buffer(data.data(), head.size), ec);
  buffer_.consume(head.size);
  if (!ec && !parser_->is_header_done()) ec = http::error::partial_message;
  if (ec) {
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
  // The Host names the server the client meant, and the page's origin
  // checks compare against it: it must be one, and HTTP/1.1 must send it.
  const auto hosts = msg.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && msg.version() == 11)) {
    send_error(
        400, "Bad Request",
        hosts > 1 ? "Several Host headers." : "An HTTP/1.1 request needs a Host header.");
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

  KorServerHandler response(stream_, errors, environ, settings.response);
  response.request_handler = this;
  response.run(server_->application);
  if (response.abandoned()) {
    close_connection = true;
    return;
  }
  if (!parser_->is_done()) {
    if (body_failed_) close_connection = true;
    if (close_connection) {
      unread_body_at_close_ = true;
    } else {
      skip_body_rest();
    }
  }
}

KorWSGIRequestHandler::Head KorWSGIRequestHandler::read_head(
    std::optional<std::chrono::milliseconds> timeout) {
  const ServerSettings& settings = server_->settings;
  const int fd = socket_.native_handle();
  if (buffer_.size() == 0) {
    // Only this wait may be long: the connection counts as idle meanwhile
    // and may be closed to make room for a new one.
    server_->connections->set_idle(fd, true);
    stream_.set_read_deadline(timeout ? std::optional(Clock::now() + *timeout)
                                      : std::nullopt);
    const bool ready = stream_.wait_readable();
    server_->connections->set_idle(fd, false);
    if (!ready) throw IdleTimeout{};
  }
  stream_.set_read_deadline(Clock::now() + settings.head_timeout);
  std::size_t line_start = 0;  // the first line not yet found whole
  for (;;) {
    const char* p = static_cast<const char*>(buffer_.cdata().data());
    const std::size_t have = buffer_.size();
    // An empty buffer has no data pointer at all: memchr must not see it.
    while (const void* nl = have > line_start
                                ? std::memchr(p + line_start, '\n', have - line_start)
                                : nullptr) {
      const std::size_t line_end =
          static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
      const std::size_t length = line_end - line_start;
      if (length > settings.max_request_line)
        return {line_start == 0 ? Head::kLineTooLong : Head::kFieldTooLong};
      if (line_end > settings.max_request_head) return {Head::kTooLarge};
      // The request line alone when it is blank (no answer is given then),
      // else everything up to the blank line that ends the head.
      const bool blank = length == 1 || (length == 2 && p[line_start] == '\r');
      if (blank || (line_start == 0 && is_blank(std::string_view(p, line_end))))
        return {Head::kComplete, line_end};
      line_start = line_end;
    }
    if (have - line_start > settings.max_request_line)
      return {line_start == 0 ? Head::kLineTooLong : Head::kFieldTooLong};
    if (have > settings.max_request_head) return {Head::kTooLarge};
    const bool only_blanks = is_blank(std::string_view(p, have));
    boost::system::error_code ec;
    const std::size_t k = stream_.read_some(buffer_.prepare(16384), ec);
    if (ec == asio::error::timed_out) return {Head::kTimedOut};
    if (ec == asio::error::eof) {
      if (only_blanks) return {Head::kClosed};
      throw ClientDisconnected("client left during the request head");
    }
    if (ec) throw boost::system::system_error(ec, "cannot read the request head");
    buffer_.commit(k);
  }
}

void KorWSGIRequestHandler::release_large_buffer() {
  // A long head or body read earlier keeps no memory while the connection
  // waits for its next request.
  if (buffer_.size() == 0 && buffer_.capacity() >= LargeBlockAllocator<char>::kLarge)
    buffer_.shrink_to_fit();
}

std::size_t KorWSGIRequestHandler::read_body(char* dst, std::size_t n) {
  if (!parser_ || parser_->is_done() || n == 0) return 0;
  if (body_failed_) throw RequestBodyError(400, "the request body was broken off");
  boost::system::error_code ec;
  if (!body_deadline_) {
    body_deadline_ = Clock::now() + server_->settings.body_timeout;
    stream_.set_read_deadline(body_deadline_);
  }
  if (expect_continue_) {
    // The client waits for this word before it sends the body; an
    // application that refuses the request without reading never sends it.
    expect_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(stream_, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) throw ClientDisconnected("client left before sending the request body");
  }
  auto& body = parser_->get().body();
  body.data = dst;
  body.size = n;
  body.more = true;
  http::read(stream_, buffer_, *parser_, ec);
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    body_failed_ = true;
    if (ec == asio::error::timed_out) {
      throw RequestBodyError(
          408, "the request body did not come within " +
                   std::to_string(server_->settings.body_timeout.count() / 1000) + " s");
    }
    if (is_client_gone(ec))
      throw ClientDisconnected("client left while sending the request body");
    throw RequestBodyError(400, "malformed request body: " + ec.message());
  }
  const std::size_t got = n - body.size;
  body_read_ += got;
  return got;
}

bool KorWSGIRequestHandler::body_rest_forces_close() const {
  if (!parser_ || parser_->is_done()) return false;
  if (body_failed_ || expect_continue_) return true;  // broken, or never asked for
  const auto& msg = parser_->get();
  const auto cl = msg.find(http::field::content_length);
  if (cl == msg.end()) return true;  // chunked: its size is unknown
  const auto declared = parse_decimal(cl->value());
  return !declared || *declared - body_read_ > server_->settings.max_skipped_body;
}

void KorWSGIRequestHandler::skip_body_rest() {
  char scratch[8192];
  try {
    while (read_body(scratch, sizeof scratch) > 0) {
    }
  } catch (const RequestBodyError&) {
    // The answer is out; the rest cannot be told from the next request.
    close_connection = true;
    unread_body_at_close_ = true;
  }
}

void KorWSGIRequestHandler::linger() {
  stream_.set_read_deadline(Clock::now() + server_->settings.linger_timeout);
  char scratch[16384];
  for (;;) {
    boost::system::error_code ec;
    if (stream_.read_some(asio::buffer(scratch), ec) == 0 || ec) return;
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
  asio::write(stream_, buffers, ec);
  if (ec)
    throw ClientDisconnected("client left before the error response " +
                             std::to_string(code));
}

void KorWSGIRequestHandler::log_message(const std::string& message) const {
  spdlog::debug("{} {}", client_address_, escape_controls(message));
}

void KorWSGIRequestHandler::log_error(const std::string& message) const {
  spdlog::error("{} {}", client_address_, escape_controls(message));
}

void KorWSGIRequestHandler::log_request(const std::string& code,
                                        const std::string& size) const {
  log_message("\"" + requestline + "\" " + code + " " + size);
}

ErrorStream& KorWSGIRequestHandler::get_stderr() const { return process_error_stream(); }

}  // namespace korlib
