// The HTTP server's own request reading: the bytes arrive on a real loopback
// connection and one connection handler (the server's, unchanged) reads the
// request heads and bodies, keeps the connection alive as the client asks,
// answers and closes. The application reads the whole body, as the save
// route does, and answers with its length and whether its Origin is
// foreign; the Host is checked as dosel checks it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "korlib/web/connection.h"
#include "korlib/web/router.h"

namespace {

korlib::Response read_whole_body(korlib::RequestEnviron& environ) {
  std::size_t total = 0;
  char buf[4096];
  for (std::size_t n; (n = environ.input->read(buf, sizeof buf)) > 0;) total += n;
  korlib::Response r;
  r.headers = {{"Content-Type", "text/plain"}};
  r.chunks = {environ.method + " " + environ.path + " " + std::to_string(total) +
              (korlib::from_foreign_origin(environ) ? " foreign" : "")};
  return r;
}

struct Loopback {
  int listener = -1;
  sockaddr_in address{};
  std::shared_ptr<korlib::ServerContext> context =
      std::make_shared<korlib::ServerContext>();

  Loopback() {
    korfuzz::quiet_log();
    // libFuzzer checks for hanging inputs on a timer signal; its handler
    // is installed without SA_RESTART, so the signal would break off a
    // blocking connect, accept or read of this harness or of the server
    // with EINTR, which no plant program sees. Restart them instead.
    struct sigaction timer {};
    if (::sigaction(SIGALRM, nullptr, &timer) == 0 && timer.sa_handler != SIG_DFL &&
        timer.sa_handler != SIG_IGN) {
      timer.sa_flags |= SA_RESTART;
      ::sigaction(SIGALRM, &timer, nullptr);
    }
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
      std::abort();
    }
    context->application = read_whole_body;
    context->server_name = "localhost";
    context->server_port = ntohs(address.sin_port);
    // Hosts and origins are checked as dosel checks them.
    context->host_check = std::make_shared<korlib::HostCheck>(
        std::vector<std::string>{"plant-pc"}, context->server_port);
    context->settings.keepalive_timeout = std::chrono::milliseconds(1000);
    context->settings.linger_timeout = std::chrono::milliseconds(100);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Loopback loop;
  // Each run's client binds to the next of 4096 loopback addresses: the end
  // that closes first keeps its address and port a minute in TIME_WAIT, and
  // hundreds of runs a second would otherwise use up the local ports of one
  // address within a minute.
  static std::uint32_t run = 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000000u | (2u + run++ % 4096u));
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0 ||
      ::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(client, reinterpret_cast<sockaddr*>(&loop.address),
                sizeof loop.address) != 0) {
    std::perror("fuzz client cannot connect");
    std::abort();
  }
  const int served = ::accept(loop.listener, nullptr, nullptr);
  if (served < 0) {
    std::perror("fuzz server cannot accept");
    std::abort();
  }
  // The client sends everything, says it has finished and reads the
  // answers until the server closes; the server may close early.
  std::thread peer([&] {
    for (std::size_t sent = 0; sent < size;) {
      const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    char buf[16384];
    while (::recv(client, buf, sizeof buf, 0) > 0) {
    }
  });
  boost::asio::ip::tcp::socket socket(loop.context->io);
  socket.assign(boost::asio::ip::tcp::v4(), served);
  korlib::KorWSGIRequestHandler handler(std::move(socket), loop.context);
  handler.handle();
  peer.join();
  ::close(client);
  return 0;
}
