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
  // Most connections from one client address. A browser opens at most six
  // to one server, so 32 leave room for several browsers behind one address
  // (a terminal server), while one address cannot hold more than an eighth
  // of max_connections. A new connection over it closes the longest-idle or
  // a slow connection of the same address, or gets 503.
  std::size_t max_connections_per_address = 32;
  // The least rate (bytes a second) at which a request head or body that
  // has begun must come once min_rate_grace has passed. A connection behind
  // it may be closed to make room for a new one, just as an idle one; it is
  // not cut off otherwise (head_timeout and body_timeout still bound it).
  // Apache's request-timeout defaults ask 500 bytes a second of heads and
  // bodies (header=20-40,MinRate=500 body=20,MinRate=500); nginx's defaults
  // (client_header_timeout and client_body_timeout 60 s) ask nothing of the
  // rate, so a head sent a byte every few seconds holds its slot for a
  // minute. Apache's rate is taken: a plant browser sends a head of under
  // 1 KiB in one packet, and a client at 500 bytes a second still sends a
  // save in under a second.
  std::uint64_t min_receive_rate = 500;
  // Age before the rate counts. Apache allows 20 s, as it then closes the
  // connection; here falling behind only makes a connection a candidate for
  // closing when every slot is taken, so one second, far above a round trip
  // on the plant network, is enough.
  std::chrono::milliseconds min_rate_grace{1000};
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
  // Names that reach this machine besides localhost, its loopback and
  // interface addresses and its host name. With a value every request's
  // Host must name the machine (421 otherwise), which keeps pages of other
  // domains pointed at the machine (DNS rebinding) out; none serves every
  // Host, for a server behind a proxy that checks it.
  std::optional<std::vector<std::string>> allowed_hosts;
  // Queue of connections not yet accepted.
  int listen_backlog = 128;
  ResponseSettings response;
};

}  // namespace korlib
