// Load and peer for the HTTP benchmarks: wrk over loopback and an nginx
// serving files from a folder, both started by the benchmark itself (wrk and
// nginx come from scripts/install-bench-deps). Benchmark code only.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

struct Load {
  double requests_per_second = 0;
  double p99_ms = 0;
  double p50_ms = 0;
};

inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  char buf[4096];
  while (std::size_t k = fread(buf, 1, sizeof buf, p)) out.append(buf, k);
  if (pclose(p) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

inline double to_ms(const std::string& value, const std::string& unit) {
  const double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;  // ms
}

inline Load wrk(std::uint16_t port, const std::string& path, int seconds, int connections,
                int threads = 2) {
  const std::string out = run(
      "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
      std::to_string(seconds) +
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

inline std::uint16_t free_port() {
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

inline bool port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// nginx run from the configuration `conf` (written to `dir`/nginx.conf) with
// `dir` as its prefix; returns its process id once it listens on `port`.
inline pid_t spawn_nginx(const fs::path& dir, std::uint16_t port,
                         const std::string& conf) {
  const fs::path conf_path = dir / "nginx.conf";
  std::ofstream(conf_path) << conf;
  const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
  std::vector<std::string> args = {nginx, "-p", dir.string(), "-c", conf_path.string()};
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

// The temporary folders nginx wants, all in `dir`/tmp.
inline std::string nginx_temp_paths(const fs::path& dir) {
  const std::string tmp = (dir / "tmp").string();
  std::string out;
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    out += std::string("  ") + kind + "_temp_path " + tmp + ";\n";
  return out;
}

// nginx serving the files of `dir`/www on 127.0.0.1:`port` with keep-alive
// and gzip as the plant server does, with `workers` worker processes ("auto":
// one per core); with `access_log` it writes one line per request to that
// file, as it does by default. Returns its process id once it listens.
inline pid_t start_nginx(const fs::path& dir, std::uint16_t port,
                         const std::string& workers = "auto",
                         const std::string& access_log = "") {
  std::ostringstream conf;
  conf << "daemon off;\nworker_processes " << workers << ";\npid "
       << (dir / "nginx.pid").string() << ";\nerror_log " << (dir / "error.log").string()
       << " warn;\nevents { worker_connections 1024; }\n"
          "http {\n  access_log "
       << (access_log.empty() ? std::string("off") : access_log)
       << ";\n  default_type application/json;\n"
          "  keepalive_requests 1000000;\n  gzip on;\n  gzip_comp_level 6;\n"
          "  gzip_min_length 1024;\n  gzip_types application/json;\n"
          "  gzip_vary on;\n"
       << nginx_temp_paths(dir) << "  server {\n    listen 127.0.0.1:" << port
       << ";\n    root " << (dir / "www").string() << ";\n  }\n}\n";
  return spawn_nginx(dir, port, conf.str());
}

}  // namespace bench
