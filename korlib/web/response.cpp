#include "korlib/web/response.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "korlib/utils/logging.h"
#include "korlib/web/connection.h"

namespace korlib {
namespace {

namespace asio = boost::asio;

// Thrown inside the response side when the client went away mid-response.
struct ResponseAbandoned {};

constexpr std::size_t kFileBlock = 65536;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "Tue, 15 Nov 1994 08:12:31 GMT", made once a second per thread.
const std::string& http_date() {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cached_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = buf;
    cached_at = now;
  }
  return text;
}

// The gzip form of `body`, compressed anew only when it is not the body
// this thread compressed last: a page that polls gets the same answer (the
// fill data) again and again, and the same bytes at the same level always
// compress to the same bytes. Small bodies only, so that a connection's
// thread keeps little.
std::string gzip_compressed(const std::string& body, int level) {
  constexpr std::size_t kMemoLimit = 256 * 1024;
  struct Memo {
    int level = 0;
    std::string body;
    std::string compressed;
  };
  thread_local Memo memo;
  if (body.size() > kMemoLimit) return gzip_compress(body, level);
  if (memo.compressed.empty() || memo.level != level || memo.body != body) {
    memo.compressed = gzip_compress(body, level);
    memo.body = body;
    memo.level = level;
  }
  return memo.compressed;
}

}  // namespace

std::string gzip_compress(std::string_view data, int level) {
  // A window no larger than the body compresses it as well as the largest
  // one, and sets up far faster: most answers are a few KiB. (zlib's window
  // is 262 bytes short of its size; 9 bits is the least gzip takes.)
  int window_bits = 15;
  int mem_level = 8;
  while (window_bits > 9 && data.size() < (std::size_t{1} << (window_bits - 1)) - 262) {
    --window_bits;
    mem_level = std::max(1, mem_level - 1);
  }
  z_stream zs{};
  // + 16: a gzip header and trailer instead of zlib's own.
  if (deflateInit2(&zs, level, Z_DEFLATED, window_bits + 16, mem_level,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Error(ErrorKind::kInvalidArgument,
                "cannot start gzip compression at level " + std::to_string(level));
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    throw Error(ErrorKind::kIo,
                "gzip compression failed (zlib status " + std::to_string(rc) + ")");
  }
  out.resize(produced);
  return out;
}

void gzip_result(Response& response, const RequestEnviron& environ,
                 const ResponseSettings& settings) {
  if (!starts_with(response.status, "200")) return;
  if (environ.method == "HEAD") return;
  if (has_header(response.headers, "Content-Encoding")) return;
  if (environ.header("Accept-Encoding").value_or("").find("gzip") == std::string::npos) {
    return;
  }
  const std::string content_type =
      find_header(response.headers, "Content-Type").value_or("");
  const std::string_view type =
      trim_blanks(std::string_view(content_type).substr(0, content_type.find(';')));
  bool compressible = false;
  for (const auto& prefix : settings.gzip_types)
    compressible |= starts_with(type, prefix);
  if (!compressible) return;
  const auto length_text = find_header(response.headers, "Content-Length");
  if (!length_text) return;
  const auto length = parse_decimal(*length_text);
  if (!length || *length < settings.gzip_min_size || *length > settings.gzip_max_size)
    return;

  std::string body;
  body.reserve(*length);
  if (response.file) {
    char block[kFileBlock];
    while (const std::size_t k = response.file->read(block, sizeof block)) {
      body.append(block, k);
    }
    response.file.reset();
  } else {
    for (const auto& chunk : response.chunks) body += chunk;
  }
  std::string compressed = gzip_compressed(body, settings.gzip_level);
  if (compressed.size() < body.size()) {
    set_header(response.headers, "Content-Encoding", "gzip");
    set_header(response.headers, "Content-Length", std::to_string(compressed.size()));
    body = std::move(compressed);
  }
  response.headers.emplace_back("Vary", "Accept-Encoding");
  response.chunks.assign(1, std::move(body));
}

KorServerHandler::KorServerHandler(ConnectionStream& stream, ErrorStream& errors,
                                   RequestEnviron& environ,
                                   const ResponseSettings& settings)
    : stream_(stream), errors_(errors), environ_(environ), settings_(settings) {}

void KorServerHandler::run(const Application& app) {
  try {
    try {
      result_ = app(environ_);
      check_response();
      finish_response();
    } catch (const ResponseAbandoned&) {
      throw;
    } catch (const ClientDisconnected&) {
      throw;
    } catch (const boost::system::system_error&) {
      throw;
    } catch (const RequestBodyError& e) {
      if (headers_sent_) {
        abandoned_ = true;
        return;
      }
      if (request_handler) request_handler->log_error(e.what());
      const std::string code = std::to_string(e.code());
      result_ =
          Response{code + (e.code() == 408 ? " Request Timeout" : " Bad Request"),
                   {{"Content-Type", "text/plain; charset=utf-8"}},
                   {"The request body cannot be taken: " + std::string(e.what()) + "\n"},
                   nullptr};
      finish_response();
    } catch (...) {
      log_exception(std::current_exception());
      if (headers_sent_) {
        // The head is out: the body cannot be finished, so the connection
        // must end rather than carry a cut message.
        abandoned_ = true;
        return;
      }
      error_output();
    }
  } catch (const ResponseAbandoned&) {
    abandoned_ = true;
    return;
  }
  if (request_handler) {
    request_handler->log_request(result_.status.substr(0, 3),
                                 std::to_string(bytes_sent_));
  }
}

void KorServerHandler::check_response() const {
  const std::string& s = result_.status;
  const bool code_ok = s.size() >= 4 && std::isdigit(static_cast<unsigned char>(s[0])) &&
                       std::isdigit(static_cast<unsigned char>(s[1])) &&
                       std::isdigit(static_cast<unsigned char>(s[2])) && s[3] == ' ';
  if (!code_ok || has_line_break(s)) {
    throw Error(ErrorKind::kInvalidArgument,
                "the application answered an invalid status text: \"" + s + "\"");
  }
  for (const auto& [name, value] : result_.headers) {
    // A line break in a header would let request data forge further headers.
    if (name.empty() || has_line_break(name) ||
        name.find_first_of(" :") != std::string::npos || has_line_break(value)) {
      throw Error(ErrorKind::kInvalidArgument,
                  "the application answered an invalid header: \"" + name + "\"");
    }
  }
}

void KorServerHandler::_gzip_result() { gzip_result(result_, environ_, settings_); }

void KorServerHandler::cleanup_headers() {
  auto& headers = result_.headers;
  if (!has_header(headers, "Content-Length") && !result_.file) {
    if (result_.chunks.size() == 1) {
      headers.emplace_back("Content-Length", std::to_string(result_.chunks[0].size()));
    } else if (result_.chunks.empty()) {
      headers.emplace_back("Content-Length", "0");
    }
  }
  if (!has_header(headers, "Content-Length")) {
    headers.emplace_back("Connection", "close");
    if (request_handler) request_handler->close_connection = true;
  } else if (request_handler && request_handler->body_rest_forces_close()) {
    set_header(headers, "Connection", "close");
    request_handler->close_connection = true;
  }
}

void KorServerHandler::finish_response() {
  _gzip_result();
  const bool head = environ_.method == "HEAD";
  if (result_.file) {
    if (head) {
      send_headers({});
      return;
    }
    std::string block(kFileBlock, '\0');
    std::size_t k = result_.file->read(block.data(), block.size());
    send_headers(std::string_view(block.data(), k));
    while (k > 0 && (k = result_.file->read(block.data(), block.size())) > 0) {
      write_chunk(std::string_view(block.data(), k));
    }
  } else if (result_.chunks.empty()) {
    send_headers({});
  } else {
    send_headers(head ? std::string_view() : std::string_view(result_.chunks[0]));
    for (std::size_t i = 1; i < result_.chunks.size() && !head; ++i) {
      write_chunk(result_.chunks[i]);
    }
  }
  result_.file.reset();
  // A body shorter than its declared length leaves the client waiting for
  // bytes that never come: end the connection so it sees the message end.
  if (!head && request_handler) {
    const auto declared =
        parse_decimal(find_header(result_.headers, "Content-Length").value_or(""));
    if (declared && *declared != bytes_sent_) request_handler->close_connection = true;
  }
}

void KorServerHandler::send_headers(std::string_view first_chunk) {
  cleanup_headers();
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += result_.status;
  head += "\r\n";
  if (!has_header(result_.headers, "Date")) head += "Date: " + http_date() + "\r\n";
  if (!has_header(result_.headers, "Server"))
    head += "Server: " + settings_.server_name + "\r\n";
  for (const auto& [name, value] : result_.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  headers_sent_ = true;
  write_buffers(head, first_chunk);
}

void KorServerHandler::write_chunk(std::string_view chunk) { write_buffers({}, chunk); }

void KorServerHandler::write_buffers(std::string_view head, std::string_view chunk) {
  // Never more body than the declared length: the surplus would be read as
  // the start of the next response on a kept-alive connection.
  if (const auto declared =
          parse_decimal(find_header(result_.headers, "Content-Length").value_or(""))) {
    const std::uint64_t room = *declared > bytes_sent_ ? *declared - bytes_sent_ : 0;
    if (chunk.size() > room) chunk = chunk.substr(0, room);
  }
  const std::array<asio::const_buffer, 2> buffers = {
      asio::buffer(head.data(), head.size()), asio::buffer(chunk.data(), chunk.size())};
  boost::system::error_code ec;
  asio::write(stream_, buffers, ec);
  if (ec) {
    if (is_client_gone(ec)) throw ResponseAbandoned{};
    if (ec == asio::error::timed_out) {
      if (request_handler)
        request_handler->log_message("response abandoned: the client stopped reading");
      throw ResponseAbandoned{};
    }
    throw boost::system::system_error(ec, "cannot write the response");
  }
  bytes_sent_ += chunk.size();
}

void KorServerHandler::log_exception(std::exception_ptr e) {
  const std::string line = request_handler ? request_handler->requestline : environ_.path;
  errors_.write("failure in the web application answering \"" + line + "\":\n");
  const std::string details = exception_details(e);
  std::size_t start = details.empty() || details[0] != '\n' ? 0 : 1;
  while (start < details.size()) {
    std::size_t end = details.find('\n', start);
    if (end == std::string::npos) end = details.size();
    errors_.write("  " + details.substr(start, end - start) + "\n");
    start = end + 1;
  }
  errors_.flush();
}

void KorServerHandler::error_output() {
  result_ = Response{"500 Internal Server Error",
                     {{"Content-Type", "text/plain"}},
                     {"A server error occurred.  Please contact the administrator."},
                     nullptr};
  finish_response();
}

}  // namespace korlib
