// Requests per second and latency of the HTTP server with keep-alive against
// nginx serving the same bytes, both started in this run and loaded by wrk
// over loopback: a fixed 4 KiB JSON answer with gzip accepted, and a 200-byte
// one. Needs wrk and nginx (scripts/install-bench-deps).
//
//   ninja -C build http_bench && ./build/bench/http_bench [seconds] [connections]
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/wrk_nginx.h"
#include "korlib/web/router.h"
#include "korlib/web/server.h"

namespace {

using namespace bench;

// A JSON array of `n` bytes, the kind of fill data the page fetches.
std::string json_body(std::size_t n) {
  std::string s = "[";
  for (int i = 1; s.size() < n; ++i) {
    s += "{\"k\": \"AggregateSilo" + std::to_string(i) + "\", \"silo_minor\": null}, ";
  }
  s.resize(n - 1);
  s += "]";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 32;
  try {
    run("command -v wrk >/dev/null && (command -v nginx || test -x /usr/sbin/nginx) "
        ">/dev/null");
  } catch (const std::exception&) {
    std::cerr << "http_bench needs wrk and nginx: run scripts/install-bench-deps\n";
    return 1;
  }

  char dir_template[] = "/tmp/http_bench_XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  ::chmod(dir.c_str(), 0755);  // nginx workers read as another user
  fs::create_directories(dir / "www");
  fs::create_directories(dir / "tmp");
  const std::string big = json_body(4096);
  const std::string small = json_body(200);
  std::ofstream(dir / "www" / "json4k", std::ios::binary) << big;
  std::ofstream(dir / "www" / "small", std::ios::binary) << small;

  // Clients that leave at the end of a run are logged at INFO; the access
  // lines are DEBUG. Neither is part of what is measured (nginx logs nothing).
  spdlog::set_level(spdlog::level::warn);
  korlib::Router router;
  router.route("GET", "/json4k", [&](korlib::Request&) {
    return korlib::Response{"200 OK",
                            {{"Content-Type", "application/json"},
                             {"Content-Length", std::to_string(big.size())}},
                            {big},
                            nullptr};
  });
  router.route("GET", "/small", [&](korlib::Request&) {
    return korlib::Response{"200 OK",
                            {{"Content-Type", "application/json"},
                             {"Content-Length", std::to_string(small.size())}},
                            {small},
                            nullptr};
  });
  korlib::KorWSGIServer server("::", 0, router);
  std::thread serving([&] { server.serve_forever(); });

  const std::uint16_t nginx_port = free_port();
  pid_t nginx = 0;
  int status = 0;
  try {
    nginx = start_nginx(dir, nginx_port);
    std::printf("wrk -t2 -c%d -d%ds, keep-alive, Accept-Encoding: gzip; 2 cores shared\n",
                connections, seconds);
    std::printf("%-16s %-8s %12s %10s %10s\n", "route", "server", "req/s", "p50 ms",
                "p99 ms");
    for (const std::string path : {"/json4k", "/small"}) {
      // Both must send the same bytes the same way before their speed counts.
      const auto fetch = [&](std::uint16_t port) {
        return run("curl -s --compressed -D - http://127.0.0.1:" + std::to_string(port) +
                   path +
                   " | tr -d '\\r' | grep -i -e '^content-encoding' -e '^content-type' "
                   "-e '^\\[' "
                   "| sort -f");
      };
      const std::string ours_bytes = fetch(server.port());
      if (ours_bytes != fetch(nginx_port)) {
        throw std::runtime_error("korlib and nginx answer " + path + " differently:\n" +
                                 ours_bytes + "\n" + fetch(nginx_port));
      }
      const Load ours = wrk(server.port(), path, seconds, connections);
      const Load theirs = wrk(nginx_port, path, seconds, connections);
      std::printf("%-16s %-8s %12.0f %10.3f %10.3f\n", path.c_str(), "korlib",
                  ours.requests_per_second, ours.p50_ms, ours.p99_ms);
      std::printf("%-16s %-8s %12.0f %10.3f %10.3f\n", path.c_str(), "nginx",
                  theirs.requests_per_second, theirs.p50_ms, theirs.p99_ms);
      const double rps_ratio = ours.requests_per_second / theirs.requests_per_second;
      const double p99_ratio = ours.p99_ms / theirs.p99_ms;
      std::printf(
          "%-16s req/s ratio %.2f (target >= 0.50), p99 ratio %.2f (target <= 3.00)%s\n",
          path.c_str(), rps_ratio, p99_ratio,
          rps_ratio >= 0.5 && p99_ratio <= 3.0 ? "" : "  MISSED");
    }
  } catch (const std::exception& e) {
    std::cerr << "http_bench: " << e.what() << "\n";
    status = 1;
  }
  if (nginx > 0) {
    ::kill(nginx, SIGQUIT);
    ::waitpid(nginx, nullptr, 0);
  }
  server.stop();
  serving.join();
  fs::remove_all(dir);
  return status;
}
