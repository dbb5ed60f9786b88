// The response side of one request: runs the application, compresses what
// the client can decode, completes the headers (length or connection close)
// and writes status line, headers and body. One instance per request, used
// by the connection's thread only; the compression step is a pure function
// that any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korlib/web/gateway.h"
#include "korlib/web/settings.h"

namespace korlib {

class ConnectionStream;
class KorWSGIRequestHandler;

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

class KorServerHandler {
 public:
  // `stream`, `errors`, `environ` and `settings` must outlive the handler.
  KorServerHandler(ConnectionStream& stream, ErrorStream& errors, RequestEnviron& environ,
                   const ResponseSettings& settings);

  // Runs `app` and writes its answer. A failure escaping the application
  // before the response began goes to the error stream as a traceback and
  // the client gets a plain 500. A client that goes away while the response
  // is written leaves the response abandoned (abandoned() true) without a
  // record; one that stops reading for the write limit, too, with an info
  // record. A request body that is malformed or too slow (RequestBodyError
  // from the application) is answered with its status. Throws
  // ClientDisconnected when the application's read of the request body
  // found the client gone, and boost::system::system_error for other socket
  // failures.
  void run(const Application& app);

  // The connection's handler; set before run().
  KorWSGIRequestHandler* request_handler = nullptr;

  bool abandoned() const { return abandoned_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  const std::string& status() const { return result_.status; }

  // Steps of run(), public for the connection and for tests.
  void _gzip_result();
  void cleanup_headers();
  void finish_response();

 private:
  void check_response() const;
  void send_headers(std::string_view first_chunk);
  void write_chunk(std::string_view chunk);
  void write_buffers(std::string_view a, std::string_view b);
  void log_exception(std::exception_ptr e);
  void error_output();

  ConnectionStream& stream_;
  ErrorStream& errors_;
  RequestEnviron& environ_;
  const ResponseSettings& settings_;
  Response result_;
  bool headers_sent_ = false;
  bool abandoned_ = false;
  std::uint64_t bytes_sent_ = 0;
};

}  // namespace korlib
