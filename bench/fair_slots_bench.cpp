// Whether the operator still gets the page and saves through while sockets
// on the plant network hold connections with heads that never end: 300
// sockets each send one head byte and then one more a second, and open again
// whenever the server closes them; first all from one address (127.0.0.2),
// then spread over ten (127.0.0.2 to 127.0.0.11). Meanwhile a client from
// 127.0.0.1 loads the page (GET /) 50 times and saves a silo 50 times, each
// on a new connection with 5 s to get its answer. The same run measures
// nginx with Debian's default settings under the same attack (its "save" is
// a fixed answer). Targets for dosel: at least 49 of 50 page loads and 49 of
// 50 saves answered in both attacks, and its RSS under 64 MiB. Needs nginx
// (scripts/install-bench-deps).
//
//   ninja -C build fair_slots_bench && ./build/bench/fair_slots_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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
#include "kordosel/web.h"
#include "korlib/record.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAttackSockets = 300;
constexpr int kTries = 50;

// A socket from `source` (127.0.0.x) to the server on 127.0.0.1; -1 when
// it cannot be made.
int connect_from(const char* source, std::uint16_t port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return fd;
}

// One request on a new connection from 127.0.0.1: the status code, or 0
// when no answer came within 5 s.
int ask(std::uint16_t port, const std::string& request, std::string* body = nullptr) {
  const int fd = connect_from("127.0.0.1", port, true);
  if (fd < 0) return 0;
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[65536];
  for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, k);
  ::close(fd);
  if (in.size() < 12 || in.compare(0, 5, "HTTP/") != 0) return 0;
  const std::size_t head_end = in.find("\r\n\r\n");
  if (body && head_end != std::string::npos) *body = in.substr(head_end + 4);
  return std::atoi(in.c_str() + 9);
}

std::string get(std::uint16_t port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

std::string post(std::uint16_t port, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

double rss_mib(pid_t pid) {
  double total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    long rss_kib = 0, ppid = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss_kib = std::atol(line.c_str() + 6);
      if (line.rfind("PPid:", 0) == 0) ppid = std::atol(line.c_str() + 5);
    }
    if (std::stol(name) == pid || ppid == pid) total += rss_kib / 1024.0;
  }
  return total;
}

// The attack: kAttackSockets sockets from `sources`, each sending a byte of
// a head that never ends every second and opened again when closed.
class Attack {
 public:
  Attack(std::uint16_t port, std::vector<std::string> sources)
      : port_(port), sources_(std::move(sources)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Attack() {
    running_ = false;
    thread_.join();
  }
  int reopened() const { return reopened_; }

 private:
  struct Sock {
    int fd = -1;
    std::size_t sent = 0;
    std::string source;
  };
  void open(Sock& s) {
    s.fd = connect_from(s.source.c_str(), port_, false);
    s.sent = 0;
  }
  void drip(Sock& s) {
    static const std::string kHead = "GET / HTTP/1.1\r\nX-Slow: ";
    const char c = s.sent < kHead.size() ? kHead[s.sent] : 'a';
    if (::send(s.fd, &c, 1, MSG_NOSIGNAL) == 1) ++s.sent;
  }
  void run() {
    std::vector<Sock> socks(kAttackSockets);
    for (int i = 0; i < kAttackSockets; ++i) {
      socks[i].source = sources_[i % sources_.size()];
      open(socks[i]);
    }
    while (running_) {
      // Closed by the server (an answer, an end or a reset): open again.
      std::vector<pollfd> p;
      for (const auto& s : socks) p.push_back({s.fd, POLLIN, 0});
      ::poll(p.data(), p.size(), 0);
      for (std::size_t i = 0; i < socks.size(); ++i) {
        if (socks[i].fd < 0 || (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          if (socks[i].fd >= 0) ::close(socks[i].fd);
          open(socks[i]);
          ++reopened_;
        }
        drip(socks[i]);
      }
      for (int i = 0; i < 10 && running_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& s : socks) ::close(s.fd);
  }

  std::uint16_t port_;
  std::vector<std::string> sources_;
  std::atomic<bool> running_{true};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

struct Result {
  int pages = 0, saves = 0, reopened = 0;
  double rss_mib = 0;
};

Result measure(std::uint16_t port, pid_t server, const std::vector<std::string>& sources,
               const std::string& save_path, const std::string& save_body) {
  Result r;
  Attack attack(port, sources);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (int i = 0; i < kTries; ++i) {
    r.pages += ask(port, get(port, "/")) == 200;
    r.saves += ask(port, post(port, save_path, save_body)) == 200;
    r.rss_mib = std::max(r.rss_mib, rss_mib(server));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  r.reopened = attack.reopened();
  return r;
}

// nginx as Debian installs it, serving the page as a file and answering a
// save with a fixed JSON text.
pid_t start_debian_nginx(const fs::path& dir, std::uint16_t port) {
  std::ostringstream conf;
  conf << "daemon off;\nworker_processes auto;\npid " << (dir / "nginx.pid").string()
       << ";\nerror_log " << (dir / "error.log").string()
       << " crit;\nevents { worker_connections 768; }\n"
          "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
          "  keepalive_timeout 65;\n  default_type text/html;\n  gzip on;\n"
       << bench::nginx_temp_paths(dir) << "  server {\n    listen 127.0.0.1:" << port
       << ";\n    root " << (dir / "www").string()
       << ";\n    location /save_new_placement/ { return 200 '[]'; }\n  }\n}\n";
  return bench::spawn_nginx(dir, port, conf.str());
}

}  // namespace

int main() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &files);
  char dir_template[] = "/tmp/fair_slots_bench_XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  ::chmod(dir.c_str(), 0755);  // nginx workers read as another user
  fs::create_directories(dir / "www");
  fs::create_directories(dir / "tmp");
  fs::copy(fs::path(KOR_SOURCE_DIR) / "demo", dir / "plant", fs::copy_options::recursive);

  const std::uint16_t port = bench::free_port();
  const pid_t dosel = ::fork();
  if (dosel == 0) {
    spdlog::set_level(spdlog::level::err);
    bench::load_plant(dir / "plant");
    kordosel::web::page.page_dir = std::string(KOR_SOURCE_DIR) + "/kordosel";
    kordosel::web::start(port);
    std::_Exit(0);
  }
  int status = 0;
  pid_t nginx = 0;
  try {
    for (int i = 0; i < 100 && !bench::port_open(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string page, fill;
    if (ask(port, get(port, "/"), &page) != 200 ||
        ask(port, get(port, "/get_fill_data"), &fill) != 200)
      throw std::runtime_error("dosel does not answer");
    std::ofstream(dir / "www" / "index.html", std::ios::binary) << page;
    // A save that the demo plant takes: the first silo with a material to
    // choose gets that material.
    std::string save_path, save_body;
    for (const auto& f : korlib::Record::parse(fill)) {
      if (f["_possible_materials"].empty()) continue;
      const auto& m = f["_possible_materials"][0];
      save_path = "/save_new_placement/" + f["k"].get<std::string>();
      save_body = korlib::Record{{"type", f["material_type"]},  {"silo_minor", nullptr},
                                 {"substitution", 0},           {"name", m["name"]},
                                 {"name_long", m["name_long"]}, {"subtype", m["subtype"]}}
                      .dump();
      break;
    }
    if (save_path.empty()) throw std::runtime_error("the demo plant has no material");
    const std::uint16_t nginx_port = bench::free_port();
    nginx = start_debian_nginx(dir, nginx_port);

    std::vector<std::string> one = {"127.0.0.2"};
    std::vector<std::string> ten;
    for (int i = 2; i <= 11; ++i) ten.push_back("127.0.0." + std::to_string(i));
    std::printf(
        "%d sockets send a head a byte a second (opened again when closed); a client "
        "from 127.0.0.1 loads the page %d times and saves %d times\n",
        kAttackSockets, kTries, kTries);
    std::printf("%-6s %-14s %7s %7s %9s %9s\n", "server", "attack from", "pages", "saves",
                "RSS MiB", "reopened");
    bool met = true;
    for (const std::vector<std::string>* sources : {&one, &ten}) {
      const std::string from = std::to_string(sources->size()) +
                               (sources->size() == 1 ? " address" : " addresses");
      const Result ours = measure(port, dosel, *sources, save_path, save_body);
      const Result theirs = measure(nginx_port, nginx, *sources, save_path, save_body);
      std::printf("%-6s %-14s %4d/%d %4d/%d %9.1f %9d\n", "dosel", from.c_str(),
                  ours.pages, kTries, ours.saves, kTries, ours.rss_mib, ours.reopened);
      std::printf("%-6s %-14s %4d/%d %4d/%d %9.1f %9d\n", "nginx", from.c_str(),
                  theirs.pages, kTries, theirs.saves, kTries, theirs.rss_mib,
                  theirs.reopened);
      met &= ours.pages >= kTries - 1 && ours.saves >= kTries - 1 && ours.rss_mib < 64;
    }
    std::printf("dosel targets (>= %d/%d pages and saves, RSS < 64 MiB): %s\n",
                kTries - 1, kTries, met ? "met" : "MISSED");
  } catch (const std::exception& e) {
    std::cerr << "fair_slots_bench: " << e.what() << "\n";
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
