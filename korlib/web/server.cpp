#include "korlib/web/server.h"

#include <cerrno>
#include <thread>

#include <spdlog/spdlog.h>
#include <boost/asio/ip/v6_only.hpp>

#include "korlib/platform/socket_wait.h"
#include "korlib/utils/logging.h"

namespace korlib {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How long a closing server waits for its connection threads; only an
// application call that hangs makes it run out.
constexpr std::chrono::seconds kConnectionsEndWait{10};

asio::ip::address_v6 resolve_host(asio::io_context& io, const std::string& host) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    if (address.is_v6()) return address.to_v6();
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
  }
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(
      tcp::v6(), host, "", tcp::resolver::v4_mapped | tcp::resolver::all_matching, ec);
  if (ec || results.empty()) {
    throw Error(ErrorKind::kInvalidArgument, "cannot resolve the server host " + host +
                                                 ": " +
                                                 (ec ? ec.message() : "no address"));
  }
  return results.begin()->endpoint().address().to_v6();
}

std::string local_host_name(const std::string& host) {
  if (host != "::" && host != "0.0.0.0" && !host.empty()) return host;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// Whether a rate-limited log line may be written now (at most one a second
// per kind); notes the time when it may.
bool log_due(std::chrono::steady_clock::time_point& last) {
  const auto now = std::chrono::steady_clock::now();
  if (last.time_since_epoch().count() != 0 && now - last < std::chrono::seconds(1))
    return false;
  last = now;
  return true;
}

}  // namespace

KorWSGIServer::KorWSGIServer(const std::string& host, std::uint16_t port,
                             Application application, ServerSettings settings)
    : context_(std::make_shared<ServerContext>()), acceptor_(context_->io) {
  // A client that vanishes must cost a write error, never the process.
  ignore_broken_pipes();
  context_->application = std::move(application);
  context_->settings = std::move(settings);
  const ServerSettings& limits = context_->settings;
  context_->connections = std::make_shared<ConnectionRegistry>(
      RoomRules{limits.max_connections, limits.max_connections_per_address,
                limits.min_receive_rate, limits.min_rate_grace});
  context_->server_name = local_host_name(host);
  server_bind(host, port);
  context_->server_port = this->port();
  if (context_->settings.allowed_hosts) {
    context_->host_check = std::make_shared<HostCheck>(*context_->settings.allowed_hosts,
                                                       context_->server_port);
  }
}

KorWSGIServer::~KorWSGIServer() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  // Connections kept open by browsers end with the server. A request being
  // answered finishes its application call; its reply then finds the
  // socket shut.
  const std::size_t left = context_->connections->close_all(kConnectionsEndWait);
  if (left > 0)
    spdlog::warn("{} connection threads still run after the server closed", left);
}

void KorWSGIServer::server_bind(const std::string& host, std::uint16_t port) {
  const tcp::endpoint endpoint(resolve_host(context_->io, host), port);
  const std::string where = "[" + host + "]:" + std::to_string(port);
  boost::system::error_code ec;
  acceptor_.open(tcp::v6(), ec);
  if (ec)
    throw Error(ErrorKind::kIo,
                "cannot make the server socket for " + where + ": " + ec.message());
  // Dual stack: IPv4 clients arrive as ::ffff:a.b.c.d on the same socket.
  acceptor_.set_option(asio::ip::v6_only(false), ec);
  // A restarted program must listen at once even while connections of its
  // previous run linger in TIME_WAIT.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(context_->settings.listen_backlog, ec);
  if (!ec) acceptor_.non_blocking(true, ec);
  if (ec) {
    acceptor_.close();
    throw Error(ErrorKind::kIo, "cannot listen on " + where + ": " + ec.message());
  }
}

std::uint16_t KorWSGIServer::port() const { return acceptor_.local_endpoint().port(); }

void KorWSGIServer::stop() {
  stop_requested_.store(true);
  _do_serve.store(false);
}

void KorWSGIServer::serve_forever() {
  _do_serve.store(true);
  const int timeout_ms = static_cast<int>(context_->settings.timeout.count());
  while (_do_serve.load() && !stop_requested_.load()) {
    if (wait_socket(acceptor_.native_handle(), SocketEvent::kReadable, timeout_ms,
                    "cannot wait for connections") != WaitResult::kReady) {
      continue;
    }
    tcp::socket socket(context_->io);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again ||
        ec == asio::error::connection_aborted) {
      continue;
    }
    if (ec) {
      // Out of descriptors or memory: the listening socket stays readable,
      // so pause instead of spinning until connections free some, and keep
      // the log to one line a second.
      if (log_due(last_accept_error_))
        spdlog::error("cannot accept a connection: {}", ec.message());
      std::this_thread::sleep_for(context_->settings.accept_backoff);
      continue;
    }
    process_request(std::move(socket));
  }
  _do_serve.store(false);
  stop_requested_.store(false);
}

void KorWSGIServer::process_request(tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const auto registry = context_->connections;
  const NativeSocket fd = socket.native_handle();
  const auto peer = socket.remote_endpoint(ec);
  const auto admission =
      registry->add(fd, ec ? std::string() : peer.address().to_string());
  if (const std::size_t closed = registry->take_closed_for_room()) {
    closed_for_room_ += closed;
    if (log_due(last_room_log_)) {
      spdlog::info("{} open connections: closed {} idle ones to make room for new ones",
                   context_->settings.max_connections, closed_for_room_);
      closed_for_room_ = 0;
    }
  }
  if (admission == ConnectionRegistry::Admission::kClosing) return;
  if (admission == ConnectionRegistry::Admission::kFull) {
    // Every connection is busy with a request: tell the client to come
    // again rather than leave it waiting. Best effort, never blocking.
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
        "Content-Length: 0\r\nRetry-After: 1\r\nX-Content-Type-Options: nosniff\r\n\r\n";
    socket.non_blocking(true, ec);
    socket.send(asio::buffer(kBusy), 0, ec);
    if (log_due(last_full_log_)) {
      spdlog::warn(
          "{} connections busy with requests, or {} from one address: a new connection "
          "refused",
          context_->settings.max_connections,
          context_->settings.max_connections_per_address);
    }
    return;
  }
  auto handler = std::make_shared<KorWSGIRequestHandler>(std::move(socket), context_);
  try {
    // The serving loop never waits for the thread; the server's destructor
    // ends it.
    start_thread("http-" + std::to_string(++connections_), [handler, registry]() mutable {
      handler->handle();
      handler.reset();
      registry->thread_done();
    }).detach();
  } catch (const std::system_error& e) {
    registry->forget_socket(fd);
    registry->thread_done();
    spdlog::error("cannot start a thread for a connection: {}", e.what());
  }
}

}  // namespace korlib
