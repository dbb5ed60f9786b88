// The tunable limits of the HTTP server: the serving loop, each connection
// and the response side with its compression. Plain values, copied into each
// server when it is made; safe to read from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korlib {

// Settings of the response side (header completion and compression). A
// server tunes compression by handing other values here.
struct ResponseSettings {
  // Content types that may be compressed, as prefixes of the type cut at its
  // first ";" and trimmed; the test is case-sensitive.
  std::vector<std::string> gzip_types = {"text/", "application/javascript",
                                         "application/json", "image/svg+xml"};
  // Smallest body (bytes) that is compressed: shorter ones gain nothing.
  std::uint64_t gzip_min_size = 1024;
  // Largest body that is compressed; bounds the memory of one response.
  std::uint64_t gzip_max_size = 16777216;
  // Deflate level of the compression (zlib: 1 fastest .. 9 smallest).
  int gzip_level = 6;
  // Server header added when the application set none.
  std::string server_name = "KorWSGIServer/1.0";
};

struct ServerSettings {
  // Longest wait for a new connection in one pass of the serving loop; also
  // how long stop() may take to end the loop.
  std::chrono::milliseconds timeout{1000};
  // Longest silence before a further request line on a kept-alive
  // connection; no value means no limit. The first request of a connection
  // is waited for without limit.
  std::optional<std::chrono::milliseconds> keepalive_timeout =
      std::chrono::milliseconds(5000);
  // Longest request line, line feed included; a longer one gets 414, a
  // header line longer than this 431.
  std::size_t max_request_line = 65536;
  // Longest request head (request line and header lines together); a longer
  // one gets 431.
  std::size_t max_request_head = 65536 + 65536;
  // A request body rest that the application left unread is skipped on a
  // kept-alive connection up to this many bytes; a larger (or unknown) rest
  // closes the connection instead of being read.
  std::uint64_t max_skipped_body = 65536;
  // When a connection closes with request bytes still arriving, incoming
  // bytes are discarded for at most this long after the response, so that
  // the client reads the answer instead of a reset.
  std::chrono::milliseconds linger_timeout{1000};
  // Most connections served at once; each has a thread of its own. A new
  // connection at the cap closes the connection that has waited longest
  // for a request (first or kept-alive) to make room; when every open
  // connection is busy the new one gets 503 and is closed.
  std::size_t max_connections = 256;
  // Once the first byte of a request head has come, the whole head must
  // come within this time, or it is answered 408 and the connection closes
  // (nginx allows 60 s; a plant client sends its head at once).
  std::chrono::milliseconds head_timeout{30000};
  // A declared request body must come whole within this time from the
  // application's first read of it (408 otherwise).
  std::chrono::milliseconds body_timeout{60000};
  // Longest a response write may make no progress before the response is
  // abandoned and the connection closed: a client that does not read. A
  // slow client that keeps reading is never cut off.
  std::chrono::milliseconds write_timeout{60000};
  // Pause of the serving loop after an accept failed for lack of
  // descriptors or memory; such failures are logged at most once a second.
  std::chrono::milliseconds accept_backoff{100};
  // Queue of connections not yet accepted.
  int listen_backlog = 128;
  ResponseSettings response;
};

}  // namespace korlib
