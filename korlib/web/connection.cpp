/*
 * Serves HTTP/1.0 and HTTP/1.1 requests on one client socket, one after another, until the
 * connection has to end. handle() repeats serve_one(), which reads and checks a head, parses it
 * and passes the request to answer(); that calls the application and sends its response. The
 * application pulls the body through Body, which leads back to read_body(). State of the current
 * request lives in req_, while buffer_ lasts across requests because it may already hold bytes of
 * the next one. The connection registry is told the phase along the way.
 */
#include "korlib/web/connection.h"

#include <array>
#include <new>

#include <spdlog/spdlog.h>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "korlib/utils/logging.h"
#include "korlib/web/error_stream.h"
#include "korlib/web/request_head.h"
#include "korlib/web/response.h"

namespace korlib {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Whether the head of `size` bytes at the front of `buffer` is one empty
// line.
template <class Buffer>
bool is_empty_line(const Buffer& buffer, std::size_t size) {
  const std::string_view data(static_cast<const char*>(buffer.cdata().data()), size);
  return data == "\n" || data == "\r\n";
}

}  // namespace

// The body of the current request, read through the connection's parser.
class KorWSGIRequestHandler::Body : public BodyStream {
 public:
  explicit Body(KorWSGIRequestHandler& connection) : connection_(connection) {}
  std::size_t read(char* dst, std::size_t n) override {
    return connection_.read_body(dst, n);
  }

 private:
  KorWSGIRequestHandler& connection_;
};

// The response side writes through this to the bounded stream.
class KorWSGIRequestHandler::Sink : public ResponseSink {
 public:
  explicit Sink(BoundedStream& stream) : stream_(stream) {}
  // Head and body go out in one gathered write. asio::write repeats write_some until everything is
  // sent, so the write limit applies to a stretch without progress, not to the whole response. The
  // error stays in ec for answer(), which throws it on kFailed.
  Result write(std::string_view head, std::string_view body) override {
    const std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(head.data(), head.size()), asio::buffer(body.data(), body.size())};
    asio::write(stream_, buffers, ec);
    if (!ec) return Result::kWritten;
    if (is_client_gone(ec)) return Result::kClientGone;
    if (ec == asio::error::timed_out) return Result::kTimedOut;
    return Result::kFailed;
  }
  boost::system::error_code ec;  // of the last write

 private:
  BoundedStream& stream_;
};

// stream_ keeps a reference to its socket, so it is built on the member socket_ and not on the
// parameter, which has been moved from.
KorWSGIRequestHandler::KorWSGIRequestHandler(tcp::socket socket,
                                             std::shared_ptr<const ServerContext> server)
    : server_(std::move(server)),
      socket_(std::move(socket)),
      stream_(socket_, server_->settings.write_timeout) {
  // The lookup fails when the client has already left; the address is then logged as "-".
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  client_address_ = ec ? std::string("-") : peer.address().to_string();
  // Every read and write waits in poll() with its time limit.
  socket_.non_blocking(true, ec);
}

// Runs the connection to its end and lets no exception from serving a request out. The first
// request may be waited for without limit, later ones for keepalive_timeout.
void KorWSGIRequestHandler::handle() {
  try {
    End end = serve_one(std::nullopt);
    while (end == End::kKeepAlive) end = serve_one(server_->settings.keepalive_timeout);
    switch (end) {
      case End::kIdle:
        spdlog::debug("idle keep-alive connection closed");
        break;
      case End::kClientGone:
        spdlog::info("silencing broken pipe error");
        break;
      case End::kTimedOut:
        log_message("connection closed: the client did not read or send in time");
        break;
      case End::kKeepAlive:
      case End::kClose:
        break;
    }
  } catch (...) {
    spdlog::error("request handler failed{}",
                  exception_details(std::current_exception()));
  }
  // The order matters. Shutting down the send side tells the client that the answer is over, and
  // linger() can then still read. The registry forgets the socket before it is closed, because the
  // system may give the same descriptor number to a new connection right after.
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (unread_body_at_close_ && !ec) linger();
  server_->connections->forget_socket(socket_.native_handle());
  socket_.close(ec);
}

KorWSGIRequestHandler::End KorWSGIRequestHandler::end_of(
    const boost::system::error_code& ec, const char* what) {
  if (is_client_gone(ec)) return End::kClientGone;
  if (ec == asio::error::timed_out) return End::kTimedOut;
  throw boost::system::system_error(ec, what);
}

KorWSGIRequestHandler::End KorWSGIRequestHandler::serve_one(
    std::optional<std::chrono::milliseconds> read_timeout) {
  const ServerSettings& settings = server_->settings;
  // Drops the parser, deadline and body failure of the previous request. buffer_ is left alone, as
  // it may hold the start of the next request.
  req_ = {};
  release_large_buffer();

  Head head = read_head(read_timeout);
  if (head.kind == Head::kComplete && is_empty_line(buffer_, head.size)) {
    // One empty line before a request line is passed over, as HTTP asks of
    // a server: some clients end a body with one more line break.
    buffer_.consume(head.size);
    head = read_head(read_timeout);
  }
  // Taken after the last read_head(), because reading can move the buffer's bytes. The view must
  // not be used after the head is consumed below.
  const std::string_view data(static_cast<const char*>(buffer_.cdata().data()),
                              buffer_.size());
  switch (head.kind) {
    case Head::kClosed:
      return End::kClose;
    case Head::kIdle:
      return End::kIdle;
    case Head::kClientGone:
      return End::kClientGone;
    case Head::kLineTooLong:
      return send_error(414, "Request-URI Too Long", "The request line is too long.");
    default:
      break;
  }
  // Without a line break find() gives npos, npos + 1 wraps to 0 and the line is empty, as when the
  // head times out within its first line. The line is stored before the refusals below so that
  // their log entries can show it.
  req_.raw_requestline = std::string(data.substr(0, data.find('\n') + 1));
  req_.requestline = req_.raw_requestline;
  while (!req_.requestline.empty() &&
         (req_.requestline.back() == '\n' || req_.requestline.back() == '\r')) {
    req_.requestline.pop_back();
  }
  if (head.kind == Head::kTimedOut) {
    return send_error(408, "Request Timeout",
                      "The request head did not come within " +
                          std::to_string(settings.head_timeout.count() / 1000) + " s.");
  }
  if (head.kind != Head::kComplete) {
    return send_error(431, "Request Header Fields Too Large",
                      head.kind == Head::kFieldTooLong ? "A header line is too long."
                                                       : "The request head is too long.");
  }
  // Only one empty line was passed over above. If the request line is blank again, the connection
  // closes without an answer.
  if (is_blank(req_.requestline)) return End::kClose;
  if (version_too_new(req_.requestline)) {
    return send_error(505, "HTTP Version Not Supported",
                      "Only HTTP/1.0 and HTTP/1.1 are served.");
  }
  std::string why;
  // The length is tested first: for a line shorter than 8 characters size() - 8 would wrap and
  // compare() would throw.
  const bool http10 =
      req_.requestline.size() >= 8 &&
      req_.requestline.compare(req_.requestline.size() - 8, 8, "HTTP/1.0") == 0;
  // Passes the head without its request line: after "GET / HTTP/1.1\r\n" the fields start at
  // offset 16. A nonzero result is the status to send, with the reason in why.
  if (const int code = check_fields(data.substr(req_.raw_requestline.size(),
                                                head.size - req_.raw_requestline.size()),
                                    http10, why)) {
    return send_error(code, code == 501 ? "Not Implemented" : "Bad Request", why);
  }
  // A Beast parser handles one message, so each request gets its own. With eager off it stops
  // after the header and leaves the body to read_body().
  req_.parser = std::make_unique<Parser>();
  Parser& parser = *req_.parser;
  parser.header_limit(static_cast<std::uint32_t>(settings.max_request_head));
  parser.body_limit(boost::none);  // the body is streamed to the application
  parser.eager(false);
  boost::system::error_code ec;
  // The parser gets the head's bytes alone. Whatever follows them stays in buffer_, where
  // read_body() or the next read_head() finds it.
  parser.put(asio::buffer(data.data(), head.size), ec);
  buffer_.consume(head.size);
  if (!ec && !parser.is_header_done()) ec = http::error::partial_message;
  if (ec) {
    if (ec == http::error::header_limit) {
      return send_error(431, "Request Header Fields Too Large",
                        "The request head is too long.");
    }
    return send_error(400, "Bad Request", "Bad request syntax (" + ec.message() + ").");
  }
  const auto& msg = parser.get();
  if (msg.version() != 10 && msg.version() != 11) {
    return send_error(505, "HTTP Version Not Supported",
                      "Only HTTP/1.0 and HTTP/1.1 are served.");
  }
  // The Host names the server the client meant, and the page's origin
  // checks compare against it: it must be one, and HTTP/1.1 must send it.
  const auto hosts = msg.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && msg.version() == 11)) {
    return send_error(
        400, "Bad Request",
        hosts > 1 ? "Several Host headers." : "An HTTP/1.1 request needs a Host header.");
  }
  req_.keep_alive = msg.keep_alive();
  // Only noted here; read_body() sends the interim answer when the application first reads.
  req_.expect_continue = msg.version() == 11 &&
                         iequals(trim_blanks(msg[http::field::expect]), "100-continue");

  RequestEnviron environ;
  environ.method = std::string(msg.method_string());
  const std::string_view target = msg.target();
  // Splits at the first question mark: "/a?b?c" gives the path "/a" and the query "b?c". Without
  // one, substr(0, npos) takes the whole target. The path is decoded, the query is passed on as
  // sent.
  const std::size_t q = target.find('?');
  environ.path = percent_decode(target.substr(0, q));
  if (q != std::string_view::npos)
    environ.query_string = std::string(target.substr(q + 1));
  environ.protocol = msg.version() == 11 ? "HTTP/1.1" : "HTTP/1.0";
  environ.headers.reserve(16);
  for (const auto& field : msg) {
    environ.headers.emplace_back(std::string(field.name_string()),
                                 std::string(field.value()));
  }
  environ.content_type = find_header(environ.headers, "Content-Type").value_or("");
  if (const auto cl = msg.find(http::field::content_length); cl != msg.end()) {
    environ.content_length = parse_decimal(cl->value());
  }
  // Lives on this stack frame, so environ.input is valid only until answer() returns.
  Body body(*this);
  environ.input = &body;
  environ.remote_addr = client_address_;
  environ.server_name = server_->server_name;
  environ.server_port = server_->server_port;
  environ.errors = &process_error_stream();
  environ.host_check = server_->host_check.get();
  return answer(environ);
}

// Takes one request from the application call to the decision whether the connection goes on. An
// exception from the application is held in failure until the state of the body is known, since a
// failed body read may be its cause. serve_one() has set req_.parser by then, which the code below
// relies on.
KorWSGIRequestHandler::End KorWSGIRequestHandler::answer(RequestEnviron& environ) {
  ErrorStream& errors = *environ.errors;
  Response response;
  std::exception_ptr failure;
  try {
    if (auto refused = misdirected(environ)) {
      response = std::move(*refused);
    } else {
      response = server_->application(environ);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Writing the answer: a body the application left unread no longer
  // makes the connection slow.
  server_->connections->set_phase(socket_.native_handle(),
                                  ConnectionRegistry::Phase::kBusy);
  // A failed body read is the connection's to answer, whatever the
  // application made of it.
  switch (req_.body_failure) {
    case BodyFailure::kNone:
      break;
    case BodyFailure::kClientGone:
      return End::kClientGone;
    case BodyFailure::kTimedOut:
    case BodyFailure::kMalformed: {
      log_error(req_.body_failure_text);
      const bool timed_out = req_.body_failure == BodyFailure::kTimedOut;
      response =
          Response{timed_out ? "408 Request Timeout" : "400 Bad Request",
                   {{"Content-Type", "text/plain; charset=utf-8"}},
                   {"The request body cannot be taken: " + req_.body_failure_text + "\n"},
                   nullptr};
      // The application may have ended with the RequestBodyError of that failed read; clearing it
      // keeps it from being logged and answered as a server error.
      failure = nullptr;
      break;
    }
  }
  if (failure) {
    log_application_failure(errors, req_.requestline, failure);
    response = server_error_response();
  }
  Sink sink(stream_);
  const SentResponse sent =
      send_response(std::move(response), environ, server_->settings.response, sink,
                    errors, req_.requestline, body_rest_forces_close());
  switch (sent.result) {
    case ResponseSink::Result::kWritten:
      break;
    case ResponseSink::Result::kClientGone:
      return End::kClose;
    case ResponseSink::Result::kTimedOut:
      log_message("response abandoned: the client stopped reading");
      return End::kClose;
    case ResponseSink::Result::kFailed:
      throw boost::system::system_error(sink.ec, "cannot write the response");
  }
  // After a partial response the client would take the next answer for the rest of this one, so
  // the connection cannot be kept.
  if (!sent.complete()) return End::kClose;
  log_request(sent.code, std::to_string(sent.bytes));
  // Asked again after sending, because the result changes if more of the body was read meanwhile.
  bool keep = req_.keep_alive && !sent.ends_connection && !body_rest_forces_close();
  // The next request starts where this body ends, so a kept connection must first read past the
  // rest. If that fails or is not tried, the flag makes handle() linger before closing.
  if (!req_.parser->is_done()) {
    if (keep) {
      skip_body_rest();
      if (req_.body_failure == BodyFailure::kClientGone) return End::kClientGone;
      keep = req_.body_failure == BodyFailure::kNone;
    }
    if (!keep) unread_body_at_close_ = true;
  }
  return keep ? End::kKeepAlive : End::kClose;
}

std::optional<Response> KorWSGIRequestHandler::misdirected(
    const RequestEnviron& environ) const {
  HostCheck* check = environ.host_check;
  const auto host = environ.header("Host");
  // An HTTP/1.0 request may name no host; a browser always names one.
  if (!check || !host || check->allows_host(*host)) return std::nullopt;
  // The name is the client's own text and goes into the log and the answer, so its control
  // characters are escaped first.
  const std::string shown = escape_controls(*host);
  if (check->first_refusal(*host)) {
    spdlog::warn(
        "{} refused requests for host \"{}\": not a name or address of this machine "
        "(421; further ones for it are not logged)",
        client_address_, shown);
  }
  return Response{"421 Misdirected Request",
                  {{"Content-Type", "text/plain; charset=utf-8"}},
                  {"This server answers only to the names and addresses of its own "
                   "machine, not to \"" +
                   shown + "\".\n"},
                  nullptr};
}

// Reads until buffer_ holds a whole head, the head breaks a limit, or the client stops. It
// consumes nothing: the caller takes the returned size off the buffer.
KorWSGIRequestHandler::Head KorWSGIRequestHandler::read_head(
    std::optional<std::chrono::milliseconds> timeout) {
  const ServerSettings& settings = server_->settings;
  const NativeSocket fd = socket_.native_handle();
  // Bytes left from the previous read mean that the next request has begun, so the idle wait is
  // skipped.
  if (buffer_.size() == 0) {
    // Only this wait may be long: the connection counts as idle meanwhile
    // and may be closed to make room for a new one.
    server_->connections->set_phase(fd, ConnectionRegistry::Phase::kIdle);
    stream_.set_read_deadline(timeout ? std::optional(Clock::now() + *timeout)
                                      : std::nullopt);
    const bool ready = stream_.wait_readable();
    if (!ready) return {Head::kIdle};
  }
  // The head is coming: too slow, it may be closed to make room.
  server_->connections->set_phase(fd, ConnectionRegistry::Phase::kReceiving);
  server_->connections->received(fd, buffer_.size());
  // Set once before the loop, so the limit covers the whole head and a client sending byte by byte
  // does not extend it.
  stream_.set_read_deadline(Clock::now() + settings.head_timeout);
  std::size_t line_start = 0;  // the first line not yet found whole
  for (;;) {
    const std::string_view data(static_cast<const char*>(buffer_.cdata().data()),
                                buffer_.size());
    const HeadScan scan =
        scan_head(data, line_start, settings.max_request_line, settings.max_request_head);
    if (scan.kind != HeadScan::kNeedMore)
      server_->connections->set_phase(fd, ConnectionRegistry::Phase::kBusy);
    switch (scan.kind) {
      case HeadScan::kComplete:
        return {Head::kComplete, scan.size};
      case HeadScan::kLineTooLong:
        return {Head::kLineTooLong};
      case HeadScan::kFieldTooLong:
        return {Head::kFieldTooLong};
      case HeadScan::kTooLarge:
        return {Head::kTooLarge};
      case HeadScan::kNeedMore:
        break;
    }
    // Worked out before prepare(), which can invalidate data. When the stream ends, it tells a
    // close between requests from a head that was broken off.
    const bool only_blanks = is_blank(data);
    boost::system::error_code ec;
    const std::size_t k = stream_.read_some(buffer_.prepare(16384), ec);
    if (ec == asio::error::timed_out) return {Head::kTimedOut};
    if (ec == asio::error::eof) return {only_blanks ? Head::kClosed : Head::kClientGone};
    if (ec && is_client_gone(ec)) return {Head::kClientGone};
    if (ec) throw boost::system::system_error(ec, "cannot read the request head");
    buffer_.commit(k);
    server_->connections->received(fd, k);
  }
}

void KorWSGIRequestHandler::release_large_buffer() {
  // A long head or body read earlier keeps no memory while the connection
  // waits for its next request.
  if (buffer_.size() == 0 && buffer_.capacity() >= LargeBlockAllocator<char>::kLarge)
    buffer_.shrink_to_fit();
}

// Does not return, and its callers rely on that. The failure is recorded before the throw, so
// answer() sees it even when the application catches the exception.
void KorWSGIRequestHandler::body_failed(BodyFailure failure, int code,
                                        const std::string& text) {
  req_.body_failure = failure;
  req_.body_failure_text = text;
  throw RequestBodyError(code, text);
}

// Returns 0 at the end of the body, or when n is 0. After a failure further calls throw again, so
// a broken body cannot pass for one that has ended.
std::size_t KorWSGIRequestHandler::read_body(char* dst, std::size_t n) {
  if (!req_.parser || req_.parser->is_done() || n == 0) return 0;
  if (req_.body_failure != BodyFailure::kNone)
    throw RequestBodyError(400, "the request body was broken off");
  boost::system::error_code ec;
  const NativeSocket fd = socket_.native_handle();
  // Set at the first read only, so body_timeout covers the whole body, including what
  // skip_body_rest() reads. It also replaces the deadline left from the head.
  if (!req_.body_deadline) {
    req_.body_deadline = Clock::now() + server_->settings.body_timeout;
    stream_.set_read_deadline(req_.body_deadline);
    server_->connections->set_phase(fd, ConnectionRegistry::Phase::kReceiving);
  }
  if (req_.expect_continue) {
    // The client waits for this word before it sends the body; an
    // application that refuses the request without reading never sends it.
    req_.expect_continue = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(stream_, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) {
      body_failed(BodyFailure::kClientGone, 400,
                  "client left before sending the request body");
    }
  }
  auto& body = req_.parser->get().body();
  body.data = dst;
  body.size = n;
  body.more = true;
  http::read(stream_, buffer_, *req_.parser, ec);
  // This code means that dst is full while the body goes on, which is the normal end of a partial
  // read.
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    if (ec == asio::error::timed_out) {
      body_failed(BodyFailure::kTimedOut, 408,
                  "the request body did not come within " +
                      std::to_string(server_->settings.body_timeout.count() / 1000) +
                      " s");
    }
    if (is_client_gone(ec)) {
      body_failed(BodyFailure::kClientGone, 400,
                  "client left while sending the request body");
    }
    body_failed(BodyFailure::kMalformed, 400, "malformed request body: " + ec.message());
  }
  // The parser lowers body.size to the room left: with n = 8192 and 3192 left, 5000 bytes were
  // read.
  const std::size_t got = n - body.size;
  req_.body_read += got;
  server_->connections->received(fd, got);
  if (req_.parser->is_done())
    server_->connections->set_phase(fd, ConnectionRegistry::Phase::kBusy);
  return got;
}

bool KorWSGIRequestHandler::body_rest_forces_close() const {
  if (!req_.parser || req_.parser->is_done()) return false;
  if (req_.body_failure != BodyFailure::kNone || req_.expect_continue)
    return true;  // broken, or never asked for
  const auto& msg = req_.parser->get();
  const auto cl = msg.find(http::field::content_length);
  if (cl == msg.end()) return true;  // chunked: its size is unknown
  const auto declared = parse_decimal(cl->value());
  // With 10000 bytes declared and 4000 read, 6000 remain, which is too many for a limit of 5000.
  // The subtraction does not wrap, as the parser takes no more than the declared length.
  return !declared || *declared - req_.body_read > server_->settings.max_skipped_body;
}

void KorWSGIRequestHandler::skip_body_rest() {
  char scratch[8192];
  try {
    // The amount was bounded by body_rest_forces_close(), the time by the body deadline.
    while (read_body(scratch, sizeof scratch) > 0) {
    }
  } catch (const RequestBodyError&) {
    // The answer is out; the rest cannot be told from the next request,
    // and the failure is recorded in req_.
  }
}

// Discards what the client still sends until it closes, fails or the time is up. Closing with
// unread bytes would make TCP send a reset, which can destroy the answer before the client has
// read it. The deadline is set once for the whole loop.
void KorWSGIRequestHandler::linger() {
  stream_.set_read_deadline(Clock::now() + server_->settings.linger_timeout);
  char scratch[16384];
  for (;;) {
    boost::system::error_code ec;
    if (stream_.read_some(asio::buffer(scratch), ec) == 0 || ec) return;
  }
}

// Answers a request that is refused before the application sees it, and ends the connection. What
// the client sent after the refused part stays unread, hence the flag that makes handle() linger.
KorWSGIRequestHandler::End KorWSGIRequestHandler::send_error(int code,
                                                             const std::string& reason,
                                                             const std::string& explain) {
  unread_body_at_close_ = true;
  log_error("code " + std::to_string(code) + ", message " + reason);
  log_request(std::to_string(code), "-");
  const std::string body = "Error code: " + std::to_string(code) +
                           "\nMessage: " + reason + ".\n" + explain + "\n";
  const std::string head =
      "HTTP/1.1 " + std::to_string(code) + " " + reason +
      "\r\nServer: " + server_->settings.response.server_name +
      "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8"
      "\r\nX-Content-Type-Options: nosniff\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head),
                                                     asio::buffer(body)};
  boost::system::error_code ec;
  asio::write(stream_, buffers, ec);
  // The client is gone or does not read: either way the connection ends.
  return ec ? End::kClientGone : End::kClose;
}

// Messages can contain client text such as the request line; escaping keeps a control character in
// it from breaking up the log.
void KorWSGIRequestHandler::log_message(const std::string& message) const {
  spdlog::debug("{} {}", client_address_, escape_controls(message));
}

void KorWSGIRequestHandler::log_error(const std::string& message) const {
  spdlog::error("{} {}", client_address_, escape_controls(message));
}

// Gives entries such as "GET / HTTP/1.1" 200 512. The request line is empty when the head was
// refused before it was stored, as with 414.
void KorWSGIRequestHandler::log_request(const std::string& code,
                                        const std::string& size) const {
  log_message("\"" + req_.requestline + "\" " + code + " " + size);
}

}  // namespace korlib
