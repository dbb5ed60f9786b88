// The interface between the HTTP server and a web application: the request
// environment handed in, the response (status text, ordered headers, body of
// chunks or a file) handed back. An application is a plain function of the
// environment, so tests call it without sockets. Values only; a request
// environment belongs to the connection thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korlib/error.h"
#include "korlib/file.h"

namespace korlib {

class HostCheck;

// Ordered header names and values; names compare without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

bool iequals(std::string_view a, std::string_view b);

// `s` without the blanks and tabs around it (header values, list items).
std::string_view trim_blanks(std::string_view s);

// The value of the first header `name`, or none.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);
bool has_header(const Headers& headers, std::string_view name);
// Replaces every header `name` by one with `value` (at the first one's place,
// else at the end).
void set_header(Headers& headers, std::string_view name, std::string value);

// Where an application writes its own diagnostics, and where the server
// writes the traceback of a failure that escapes the application. write()
// reports the number of characters taken.
class ErrorStream {
 public:
  virtual ~ErrorStream() = default;
  virtual std::size_t write(std::string_view text) = 0;
  virtual void flush() {}
};

// Thrown by an application (or a route) to answer with `code` instead of
// 500.
class HttpError : public Error {
 public:
  HttpError(int code, const std::string& message)
      : Error(ErrorKind::kInvalidArgument, message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Thrown by a request body stream when the body cannot be taken: the client
// went away, its framing is malformed (400) or it did not come within the
// server's time limit (408). An application needs no case of its own for
// it: whatever it answers afterwards, the server decides what the failed
// read means (it answers the client itself, or just closes the connection
// of a client that left).
class RequestBodyError : public HttpError {
 public:
  RequestBodyError(int code, const std::string& message) : HttpError(code, message) {}
};

// The request body as the client sends it (transfer coding removed), read in
// pieces so that a large body never has to sit in memory.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Reads up to `n` bytes into `dst`; 0 means the body has ended. Throws
  // RequestBodyError when the client goes away, for a malformed body
  // framing or a body too slow.
  virtual std::size_t read(char* dst, std::size_t n) = 0;
};

// A body held in memory, for applications called without a server.
class StringBody : public BodyStream {
 public:
  explicit StringBody(std::string data = {}) : data_(std::move(data)) {}
  std::size_t read(char* dst, std::size_t n) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

struct RequestEnviron {
  std::string method;                           // "GET", "POST", ...
  std::string path;                             // percent-decoded path, without the query
  std::string query_string;                     // the raw text after "?", or empty
  std::string protocol;                         // "HTTP/1.1" or "HTTP/1.0"
  Headers headers;                              // every request header in the order sent
  std::string content_type;                     // the Content-Type header, or empty
  std::optional<std::uint64_t> content_length;  // declared body length
  BodyStream* input = nullptr;                  // never null when served
  std::string remote_addr;  // client IP as text (::ffff:a.b.c.d for IPv4)
  std::string server_name;
  std::uint16_t server_port = 0;
  ErrorStream* errors = nullptr;  // never null when served
  // The server's check of Host and Origin; null when the server checks no
  // Host, or for an application called without a server.
  HostCheck* host_check = nullptr;

  // The header `name`; several headers of that name are joined with ",".
  std::optional<std::string> header(std::string_view name) const;
};

// A body that is an open file, sent in blocks. Owns the descriptor.
class FileBody {
 public:
  // Opens `path` for reading. Throws Error (kNotFound) when it does not
  // exist, (kIo) when it cannot be opened or is no regular file.
  explicit FileBody(const std::string& path);

  std::uint64_t size() const { return size_; }
  // Reads the next block; 0 at the end. Throws Error (kIo).
  std::size_t read(char* dst, std::size_t n);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

struct Response {
  std::string status = "200 OK";  // code, a blank and the reason phrase
  Headers headers;
  std::vector<std::string> chunks;  // the body, unless `file` is set
  std::shared_ptr<FileBody> file;   // the body as a file
};

// A web application. Called concurrently from several connection threads.
using Application = std::function<Response(RequestEnviron&)>;

// The decimal integer in `text` with blanks around it allowed, or none.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view text);

// `text` with every control character (U+0000-U+001F, U+007F) written as
// \n, \r, \t or \xHH, the C1 controls (U+0080-U+009F) and the line and
// paragraph separators as \uHHHH, and bytes that are not UTF-8 as \xHH, for
// logging request data: a decoded line break in a path must not start a
// forged log line, nor a control byte steer the terminal that shows the log.
std::string escape_controls(std::string_view text);

}  // namespace korlib
