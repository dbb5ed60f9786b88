// The listening HTTP server: one IPv6 socket that also takes IPv4 clients,
// and the serving loop that hands each connection to a thread of its own.
// stop() may be called from any thread; everything else belongs to the
// thread that made the server and runs serve_forever().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "korlib/web/connection.h"
#include "korlib/web/gateway.h"
#include "korlib/web/settings.h"

namespace korlib {

class KorWSGIServer {
 public:
  // Makes the socket, binds it to `host` and `port` (0: a free port) and sets
  // it listening, so a client may connect before serve_forever() runs.
  // `host` is an IPv6 or IPv4 address or a host name; "::" listens on every
  // address of both families. Throws Error (kIo) naming host and port when
  // the socket cannot be made or bound (for example a port in use), and
  // (kInvalidArgument) for a host that does not resolve.
  KorWSGIServer(const std::string& host, std::uint16_t port, Application application,
                ServerSettings settings = {});
  // Shuts the connections still open down and waits (up to 10 s) for their
  // threads, so none outlives the server.
  ~KorWSGIServer();
  KorWSGIServer(const KorWSGIServer&) = delete;
  KorWSGIServer& operator=(const KorWSGIServer&) = delete;

  // Serves in the calling thread until stop(); returns normally. Open
  // connections are not closed when it returns.
  void serve_forever();

  // Asks the serving loop to end within about `timeout`. Callable from any
  // thread, also before serve_forever() has begun: that loop then ends at
  // its first check.
  void stop();

  // The port the socket is bound to.
  std::uint16_t port() const;
  // Whether the serving loop runs.
  bool serving() const { return _do_serve.load(); }

 private:
  void server_bind(const std::string& host, std::uint16_t port);
  void process_request(boost::asio::ip::tcp::socket socket);

  std::shared_ptr<ServerContext> context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> _do_serve{false};
  // A stop() asked for before or while the loop runs; taken by the loop.
  std::atomic<bool> stop_requested_{false};
  std::uint64_t connections_ = 0;
};

}  // namespace korlib
