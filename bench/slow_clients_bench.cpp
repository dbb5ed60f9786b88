// Whether dosel stays answerable on a plant network with clients that hold
// connections without finishing requests: 2,000 idle connections and 100
// clients that send their head a byte a second are opened against dosel on
// the demo plant, then a fresh client fetches GET /get_fill_data 200 times,
// each on a new connection. Reports that client's p99, and dosel's RSS and
// thread count, beside nginx with Debian's default settings under the same
// load in the same run. Last, 200 connections leave 121 KiB of unfinished
// head each and close: dosel's RSS afterwards shows whether their memory went
// back. Targets: p99 under 100 ms, RSS under 64 MiB, threads at most the cap
// plus a few. The benchmark raises its own soft limit of open files to hold
// the 2,100 client sockets. Needs nginx (scripts/install-bench-deps).
//
//   ninja -C build slow_clients_bench && ./build/bench/slow_clients_bench
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "bench/demo_plant.h"
#include "bench/wrk_nginx.h"
#include "kordosel/startup.h"
#include "kordosel/web.h"
#include "korlib/web/settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kIdle = 2000;
constexpr int kSlowHeads = 100;
constexpr int kFreshRequests = 200;

int connect_to(std::uint16_t port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) throw std::runtime_error("cannot make a client socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// One GET on a new connection: the status code, or 0 when the connection
// ended without an answer.
int fetch(std::uint16_t port, std::string* body = nullptr) {
  const int fd = connect_to(port, true);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request =
      "GET /get_fill_data HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[65536];
  for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, k);
  ::close(fd);
  if (in.size() < 12) return 0;
  const std::size_t head_end = in.find("\r\n\r\n");
  if (body && head_end != std::string::npos) *body = in.substr(head_end + 4);
  return std::atoi(in.c_str() + 9);
}

struct Usage {
  double rss_mib = 0;
  int threads = 0;
  int processes = 0;
};

// RSS and threads of `pid` and of its children (nginx's workers).
Usage usage_of(pid_t pid) {
  Usage u;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    long rss_kib = 0, ppid = 0, threads = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss_kib = std::atol(line.c_str() + 6);
      if (line.rfind("PPid:", 0) == 0) ppid = std::atol(line.c_str() + 5);
      if (line.rfind("Threads:", 0) == 0) threads = std::atol(line.c_str() + 8);
    }
    if (std::stol(name) != pid && ppid != pid) continue;
    u.rss_mib += rss_kib / 1024.0;
    u.threads += static_cast<int>(threads);
    ++u.processes;
  }
  return u;
}

struct Result {
  double p50_ms = 0, p99_ms = 0;
  int failed = 0;
  Usage usage;
};

// The load: idle connections, slow heads (a byte a second from a thread of
// their own) and the fresh client whose requests are timed.
Result measure(std::uint16_t port, pid_t server) {
  std::vector<int> idle, slow;
  for (int i = 0; i < kIdle; ++i) idle.push_back(connect_to(port, false));
  for (int i = 0; i < kSlowHeads; ++i) slow.push_back(connect_to(port, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::atomic<bool> sending{true};
  std::thread dripping([&] {
    const std::string start = "GET /get_fill_data HTTP/1.1\r\n";
    for (const int fd : slow) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    while (sending) {
      for (const int fd : slow) ::send(fd, "X", 1, MSG_NOSIGNAL);
      for (int i = 0; i < 10 && sending; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));

  Result r;
  std::vector<double> ms;
  for (int i = 0; i < kFreshRequests; ++i) {
    const auto t0 = Clock::now();
    if (fetch(port) != 200) ++r.failed;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (i == kFreshRequests / 2) r.usage = usage_of(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sending = false;
  dripping.join();
  for (const int fd : idle) ::close(fd);
  for (const int fd : slow) ::close(fd);
  std::sort(ms.begin(), ms.end());
  r.p50_ms = ms[ms.size() / 2];
  r.p99_ms = ms[ms.size() * 99 / 100];
  return r;
}

// nginx as Debian installs it: worker_processes auto, worker_connections 768,
// the default header and body time limits, serving the fill data as a file.
pid_t start_debian_nginx(const fs::path& dir, std::uint16_t port) {
  std::ostringstream conf;
  conf << "daemon off;\nworker_processes auto;\npid " << (dir / "nginx.pid").string()
       << ";\nerror_log " << (dir / "error.log").string()
       << " crit;\nevents { worker_connections 768; }\n"
          "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
          "  keepalive_timeout 65;\n  default_type application/json;\n  gzip on;\n"
       << bench::nginx_temp_paths(dir) << "  server {\n    listen 127.0.0.1:" << port
       << ";\n    root " << (dir / "www").string() << ";\n  }\n}\n";
  return bench::spawn_nginx(dir, port, conf.str());
}

void print(const char* name, const Result& r) {
  std::printf("%-6s %9.2f %9.2f %7d/%d %9.1f %8d %6d\n", name, r.p50_ms, r.p99_ms,
              r.failed, kFreshRequests, r.usage.rss_mib, r.usage.threads,
              r.usage.processes);
}

}  // namespace

int main() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < kIdle + kSlowHeads + 200) {
    std::cerr << "slow_clients_bench needs " << kIdle + kSlowHeads + 200
              << " open files; the hard limit is " << files.rlim_max << "\n";
    return 1;
  }
  char dir_template[] = "/tmp/slow_clients_bench_XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  ::chmod(dir.c_str(), 0755);  // nginx workers read as another user
  fs::create_directories(dir / "www");
  fs::create_directories(dir / "tmp");
  fs::copy(fs::path(KOR_SOURCE_DIR) / "demo", dir / "plant", fs::copy_options::recursive);

  // dosel in a process of its own, set up as --kor400 sets it up, so that
  // its RSS and threads are its own.
  const std::uint16_t port = bench::free_port();
  const pid_t dosel = ::fork();
  if (dosel == 0) {
    kordosel::keep_heap_between_requests();
    spdlog::set_level(spdlog::level::warn);
    bench::load_plant(dir / "plant");
    kordosel::web::start(port);
    std::_Exit(0);
  }
  // fork copied the client's raised limit; dosel serves within its cap.
  int status = 0;
  pid_t nginx = 0;
  try {
    for (int i = 0; i < 100 && !bench::port_open(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string answer;
    if (fetch(port, &answer) != 200) throw std::runtime_error("dosel does not answer");
    std::ofstream(dir / "www" / "get_fill_data", std::ios::binary) << answer;
    const std::uint16_t nginx_port = bench::free_port();
    nginx = start_debian_nginx(dir, nginx_port);

    std::printf(
        "%d idle connections and %d slow heads (a byte a second) open; a fresh client "
        "fetches GET /get_fill_data %d times, a new connection each; dosel's cap is %zu "
        "connections\n",
        kIdle, kSlowHeads, kFreshRequests, korlib::ServerSettings{}.max_connections);
    std::printf("%-6s %9s %9s %9s %9s %8s %6s\n", "server", "p50 ms", "p99 ms", "failed",
                "RSS MiB", "threads", "procs");
    const Usage rested = usage_of(dosel);
    const Result ours = measure(port, dosel);
    print("dosel", ours);
    const Result theirs = measure(nginx_port, nginx);
    print("nginx", theirs);
    std::printf(
        "p99 ratio dosel/nginx %.2f; dosel targets: p99 < 100 ms %s, RSS < 64 MiB %s, "
        "threads <= %zu %s\n",
        ours.p99_ms / theirs.p99_ms, ours.p99_ms < 100 ? "met" : "MISSED",
        ours.usage.rss_mib < 64 ? "met" : "MISSED",
        korlib::ServerSettings{}.max_connections + 8,
        static_cast<std::size_t>(ours.usage.threads) <=
                korlib::ServerSettings{}.max_connections + 8
            ? "met"
            : "MISSED");

    // Unfinished 121 KiB heads: their memory must go back once they close.
    std::vector<int> heads;
    // 121 lines of 1 KiB: within the head limit, so each one is held.
    std::string head = "GET /get_fill_data HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int line = 0; line < 121; ++line)
      head += "X-Fill-" + std::to_string(line) + ": " + std::string(1010, 'h') + "\r\n";
    for (int i = 0; i < 200; ++i) {
      heads.push_back(connect_to(port, true));
      ::send(heads.back(), head.data(), head.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Usage held = usage_of(dosel);
    for (const int fd : heads) ::close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Usage after = usage_of(dosel);
    std::printf(
        "dosel RSS: %.1f MiB at rest, %.1f MiB with 200 unfinished 121 KiB heads, "
        "%.1f MiB after they closed (%d threads)\n",
        rested.rss_mib, held.rss_mib, after.rss_mib, after.threads);
  } catch (const std::exception& e) {
    std::cerr << "slow_clients_bench: " << e.what() << "\n";
    status = 1;
  }
  if (nginx > 0) {
    ::kill(nginx, SIGQUIT);
    ::waitpid(nginx, nullptr, 0);
  }
  ::kill(dosel, SIGKILL);
  ::waitpid(dosel, nullptr, 0);
  fs::remove_all(dir);
  return status;
}
