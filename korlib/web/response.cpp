#include "korlib/web/response.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "korlib/platform/calendar.h"
#include "korlib/utils/logging.h"

namespace korlib {
namespace {

constexpr std::size_t kFileBlock = 65536;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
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
    const std::tm tm = utc_calendar(now);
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
  constexpr std::size_t kMemoLimit = 64 * 1024;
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

namespace {

bool valid_status(const std::string& s) {
  return s.size() >= 4 && std::isdigit(static_cast<unsigned char>(s[0])) &&
         std::isdigit(static_cast<unsigned char>(s[1])) &&
         std::isdigit(static_cast<unsigned char>(s[2])) && s[3] == ' ' &&
         !has_line_break(s);
}

// Throws Error (kInvalidArgument) for a status text or header the response
// must not carry.
void check_response(const Response& response) {
  if (!valid_status(response.status)) {
    throw Error(
        ErrorKind::kInvalidArgument,
        "the application answered an invalid status text: \"" + response.status + "\"");
  }
  for (const auto& [name, value] : response.headers) {
    // A line break in a header would let request data forge further headers.
    if (name.empty() || has_line_break(name) ||
        name.find_first_of(" :") != std::string::npos || has_line_break(value)) {
      throw Error(ErrorKind::kInvalidArgument,
                  "the application answered an invalid header: \"" + name + "\"");
    }
  }
}

// Writes one response; every write step returns false once the sink failed.
class Writer {
 public:
  Writer(Response& response, const RequestEnviron& environ,
         const ResponseSettings& settings, ResponseSink& sink, bool close_after)
      : response_(response),
        environ_(environ),
        settings_(settings),
        sink_(sink),
        close_after_(close_after) {}

  // Compresses, completes the headers and writes. Throws what reading a
  // file body throws.
  bool finish();
  bool headers_sent() const { return headers_sent_; }
  SentResponse sent;

 private:
  void cleanup_headers();
  bool send_headers(std::string_view first_chunk);
  bool write_buffers(std::string_view head, std::string_view chunk);

  Response& response_;
  const RequestEnviron& environ_;
  const ResponseSettings& settings_;
  ResponseSink& sink_;
  const bool close_after_;
  bool headers_sent_ = false;
};

void Writer::cleanup_headers() {
  auto& headers = response_.headers;
  if (!has_header(headers, "Content-Length") && !response_.file) {
    if (response_.chunks.size() == 1) {
      headers.emplace_back("Content-Length", std::to_string(response_.chunks[0].size()));
    } else if (response_.chunks.empty()) {
      headers.emplace_back("Content-Length", "0");
    }
  }
  if (!has_header(headers, "Content-Length")) {
    headers.emplace_back("Connection", "close");
    sent.ends_connection = true;
  } else if (close_after_) {
    set_header(headers, "Connection", "close");
  }
}

bool Writer::finish() {
  gzip_result(response_, environ_, settings_);
  sent.code = response_.status.substr(0, 3);
  const bool head = environ_.method == "HEAD";
  if (response_.file) {
    if (head) return send_headers({});
    std::string block(kFileBlock, '\0');
    std::size_t k = response_.file->read(block.data(), block.size());
    if (!send_headers(std::string_view(block.data(), k))) return false;
    while (k > 0 && (k = response_.file->read(block.data(), block.size())) > 0) {
      if (!write_buffers({}, std::string_view(block.data(), k))) return false;
    }
  } else if (response_.chunks.empty()) {
    if (!send_headers({})) return false;
  } else {
    if (!send_headers(head ? std::string_view() : std::string_view(response_.chunks[0])))
      return false;
    for (std::size_t i = 1; i < response_.chunks.size() && !head; ++i) {
      if (!write_buffers({}, response_.chunks[i])) return false;
    }
  }
  response_.file.reset();
  // A body shorter than its declared length leaves the client waiting for
  // bytes that never come: end the connection so it sees the message end.
  if (!head) {
    const auto declared =
        parse_decimal(find_header(response_.headers, "Content-Length").value_or(""));
    if (declared && *declared != sent.bytes) sent.ends_connection = true;
  }
  return true;
}

bool Writer::send_headers(std::string_view first_chunk) {
  cleanup_headers();
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += response_.status;
  head += "\r\n";
  if (!has_header(response_.headers, "Date")) head += "Date: " + http_date() + "\r\n";
  if (!has_header(response_.headers, "Server"))
    head += "Server: " + settings_.server_name + "\r\n";
  for (const auto& [name, value] : response_.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  headers_sent_ = true;
  return write_buffers(head, first_chunk);
}

bool Writer::write_buffers(std::string_view head, std::string_view chunk) {
  // Never more body than the declared length: the surplus would be read as
  // the start of the next response on a kept-alive connection.
  if (const auto declared =
          parse_decimal(find_header(response_.headers, "Content-Length").value_or(""))) {
    const std::uint64_t room = *declared > sent.bytes ? *declared - sent.bytes : 0;
    if (chunk.size() > room) chunk = chunk.substr(0, room);
  }
  sent.result = sink_.write(head, chunk);
  if (sent.result != ResponseSink::Result::kWritten) return false;
  sent.bytes += chunk.size();
  return true;
}

}  // namespace

SentResponse send_response(Response response, const RequestEnviron& environ,
                           const ResponseSettings& settings, ResponseSink& sink,
                           ErrorStream& errors, std::string_view request_line,
                           bool close_after) {
  Writer writer(response, environ, settings, sink, close_after);
  try {
    check_response(response);
    writer.finish();
    return writer.sent;
  } catch (...) {
    log_application_failure(errors, request_line, std::current_exception());
    if (writer.headers_sent()) {
      // The head is out: the body cannot be finished, so the connection
      // must end rather than carry a cut message.
      writer.sent.cut = true;
      return writer.sent;
    }
  }
  response = server_error_response();
  writer.finish();
  return writer.sent;
}

void log_application_failure(ErrorStream& errors, std::string_view request_line,
                             std::exception_ptr failure) {
  errors.write("failure in the web application answering \"" + std::string(request_line) +
               "\":\n");
  const std::string details = exception_details(failure);
  std::size_t start = details.empty() || details[0] != '\n' ? 0 : 1;
  while (start < details.size()) {
    std::size_t end = details.find('\n', start);
    if (end == std::string::npos) end = details.size();
    errors.write("  " + details.substr(start, end - start) + "\n");
    start = end + 1;
  }
  errors.flush();
}

Response server_error_response() {
  return Response{"500 Internal Server Error",
                  {{"Content-Type", "text/plain"}},
                  {"A server error occurred.  Please contact the administrator."},
                  nullptr};
}

}  // namespace korlib
