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

#include "korlib/web/router.h"
#include "korlib/web/server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Load {
  double requests_per_second = 0;
  double p99_ms = 0;
  double p50_ms = 0;
};

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  char buf[4096];
  while (std::size_t k = fread(buf, 1, sizeof buf, p)) out.append(buf, k);
  if (pclose(p) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

double to_ms(const std::string& value, const std::string& unit) {
  const double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;  // ms
}

Load wrk(std::uint16_t port, const std::string& path, int seconds, int connections) {
  const std::string out = run(
      "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
      "s --latency -H 'Accept-Encoding: gzip' http://127.0.0.1:" + std::to_string(port) +
      path + " 2>&1");
  Load load;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    load.requests_per_second = std::stod(m[1]);
  }
  if (std::regex_search(out, m, std::regex(R"(\s99%\s+([0-9.]+)(us|ms|s))"))) {
    load.p99_ms = to_ms(m[1], m[2]);
  }
  if (std::regex_search(out, m, std::regex(R"(\s50%\s+([0-9.]+)(us|ms|s))"))) {
    load.p50_ms = to_ms(m[1], m[2]);
  }
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) {
    throw std::runtime_error("wrk saw error answers on port " + std::to_string(port) +
                             "\n" + out);
  }
  if (load.requests_per_second == 0)
    throw std::runtime_error("cannot read wrk's output:\n" + out);
  return load;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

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

pid_t start_nginx(const fs::path& dir, std::uint16_t port) {
  const fs::path conf = dir / "nginx.conf";
  std::ofstream(conf)
      << "daemon off;\nworker_processes auto;\npid " << (dir / "nginx.pid").string()
      << ";\nerror_log " << (dir / "error.log").string()
      << " warn;\nevents { worker_connections 1024; }\n"
         "http {\n  access_log off;\n  default_type application/json;\n"
         "  keepalive_requests 1000000;\n  gzip on;\n  gzip_comp_level 6;\n"
         "  gzip_min_length 1024;\n  gzip_types application/json;\n"
         "  gzip_vary on;\n"
         "  client_body_temp_path "
      << (dir / "tmp").string() << ";\n  proxy_temp_path " << (dir / "tmp").string()
      << ";\n  fastcgi_temp_path " << (dir / "tmp").string() << ";\n  uwsgi_temp_path "
      << (dir / "tmp").string() << ";\n  scgi_temp_path " << (dir / "tmp").string()
      << ";\n  server {\n    listen 127.0.0.1:" << port << ";\n    root "
      << (dir / "www").string() << ";\n  }\n}\n";
  const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
  std::vector<std::string> args = {nginx, "-p", dir.string(), "-c", conf.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start nginx");
  }
  for (int i = 0; i < 100 && !port_open(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!port_open(port))
    throw std::runtime_error("nginx did not start; see " + (dir / "error.log").string());
  return pid;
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
