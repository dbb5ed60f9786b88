// The response side of one request: checks what the application answered,
// compresses what the client can decode, completes the headers (length or
// connection close) and writes status line, headers and body to a sink. It
// knows nothing of the connection: the connection decides from what it
// returns whether to keep the connection. Pure functions; send_response()
// is called on the connection's thread with its sink.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "korlib/web/gateway.h"
#include "korlib/web/settings.h"

namespace korlib {

// Compresses `data` to the gzip format (RFC 1952) at deflate `level`.
// Throws Error (kInvalidArgument) for a level zlib refuses.
std::string gzip_compress(std::string_view data, int level);

// The compression step, run before any byte of the response is written.
// Leaves `response` unchanged unless, in this order: the status begins with
// "200", the method is not HEAD, there is no Content-Encoding, the request's
// Accept-Encoding contains "gzip", the Content-Type (cut at ";", trimmed)
// begins with one of settings.gzip_types, Content-Length is a decimal
// integer and lies in [gzip_min_size, gzip_max_size]. Then the body is read
// whole (a file body is read and released), compressed, and used when
// strictly shorter (Content-Encoding gzip, new Content-Length); in both
// cases "Vary: Accept-Encoding" is added and the body becomes one chunk.
// Throws Error (kIo) when a file body cannot be read.
void gzip_result(Response& response, const RequestEnviron& environ,
                 const ResponseSettings& settings);

// Where a response goes: the connection's stream. write() sends `head` and
// then `body` whole, or says why it could not.
class ResponseSink {
 public:
  enum class Result {
    kWritten,
    kClientGone,  // the client closed or reset the connection
    kTimedOut,    // the client stopped reading for the write limit
    kFailed,      // any other failure of the socket
  };
  virtual ~ResponseSink() = default;
  virtual Result write(std::string_view head, std::string_view body) = 0;
};

// What became of one response.
struct SentResponse {
  std::string code;         // "200", as the status line said
  std::uint64_t bytes = 0;  // body bytes written
  ResponseSink::Result result = ResponseSink::Result::kWritten;  // of the last write
  // Whether the whole message went out.
  bool complete() const { return result == ResponseSink::Result::kWritten && !cut; }
  bool cut = false;  // a failure after the head was out left the body short
  // Whether only the end of the connection ends the message: it declares no
  // length, or its body came out shorter than declared.
  bool ends_connection = false;
};

// The steps that make a response ready to write and write it: the status
// and headers are checked (a line break would forge headers), the body is
// compressed where the client takes gzip, the headers are completed (a
// length, or "Connection: close"; `close_after` adds "Connection: close"
// also to a response with a length) and status line, headers and body are
// written to `sink`, a HEAD request getting no body. A failure before the
// head is out (an invalid status or header, a file that cannot be read) is
// written to `errors` as the traceback of `request_line` and answered with
// a plain 500; one after it leaves the message cut. Never throws for those;
// the sink's failures are reported, not thrown.
SentResponse send_response(Response response, const RequestEnviron& environ,
                           const ResponseSettings& settings, ResponseSink& sink,
                           ErrorStream& errors, std::string_view request_line,
                           bool close_after);

// Writes the traceback of `failure`, which escaped the application answering
// `request_line`, to `errors`.
void log_application_failure(ErrorStream& errors, std::string_view request_line,
                             std::exception_ptr failure);

// Adds what every answer carries unless the application set it:
// "X-Content-Type-Options: nosniff", so that no browser runs a text or JSON
// answer as a script or page, and on JSON answers "Cache-Control:
// no-store", since the plant's data must never be shown from a stale copy.
void add_standard_headers(Headers& headers);

// The plain 500 of a failed application.
Response server_error_response();

}  // namespace korlib
