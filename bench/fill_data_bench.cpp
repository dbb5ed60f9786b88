// Requests per second of GET /get_fill_data, the request the operator page
// repeats every few seconds, on the demo plant with keep-alive, against nginx
// serving a saved copy of the same answer in the same run. dosel re-reads the
// catalogue and the placement file for every answer, nginx sends a file it
// caches; the target is a ratio of at least 0.5, with wrk's two threads
// against nginx's worker per core and with one wrk thread and 16
// connections against one nginx worker, both logging no access lines. Then
// as the plant runs: dosel logging at DEBUG (an access line per request to
// standard error and to its log file, here both files) against nginx
// writing its access log; the target there is 0.8. Needs wrk and nginx
// (scripts/install-bench-deps).
//
//   ninja -C build fill_data_bench && ./build/bench/fill_data_bench [seconds]
//   [connections]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include <spdlog/spdlog.h>

#include "bench/demo_plant.h"
#include "bench/wrk_nginx.h"
#include "kordosel/rules.h"
#include "kordosel/state.h"
#include "kordosel/web.h"
#include "korlib/comm/placement.h"
#include "korlib/structure/structure_file.h"
#include "korlib/utils/logging.h"
#include "korlib/web/server.h"

namespace {

namespace fs = std::filesystem;

double median_rps(std::vector<bench::Load> loads) {
  std::sort(loads.begin(), loads.end(), [](const auto& a, const auto& b) {
    return a.requests_per_second < b.requests_per_second;
  });
  return loads[loads.size() / 2].requests_per_second;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 8;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
  try {
    bench::run(
        "command -v wrk >/dev/null && command -v curl >/dev/null && "
        "(command -v nginx || test -x /usr/sbin/nginx) >/dev/null");
  } catch (const std::exception&) {
    std::cerr
        << "fill_data_bench needs wrk, curl and nginx: run scripts/install-bench-deps\n";
    return 1;
  }

  char dir_template[] = "/tmp/fill_data_bench_XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  ::chmod(dir.c_str(), 0755);  // nginx workers read as another user
  fs::create_directories(dir / "www");
  fs::create_directories(dir / "tmp");
  fs::copy(fs::path(KOR_SOURCE_DIR) / "demo", dir / "plant", fs::copy_options::recursive);

  spdlog::set_level(spdlog::level::warn);
  bench::load_plant(dir / "plant");
  korlib::KorWSGIServer server(
      "::", 0, [](korlib::RequestEnviron& env) { return kordosel::web::app(env); });
  std::thread serving([&] { server.serve_forever(); });

  const std::uint16_t nginx_port = bench::free_port();
  pid_t nginx = 0;
  int status = 0;
  try {
    const std::string ours_url =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/get_fill_data";
    bench::run("curl -sf -o " + (dir / "www" / "get_fill_data").string() + " " +
               ours_url);
    nginx = bench::start_nginx(dir, nginx_port);

    // Both must send the same bytes the same way before their speed counts.
    const auto fetch = [&](std::uint16_t port) {
      return bench::run(
          "curl -s --compressed -D - http://127.0.0.1:" + std::to_string(port) +
          "/get_fill_data | tr -d '\\r' | grep -i -e '^content-encoding' "
          "-e '^content-type' -e '^\\[' | sort -f");
    };
    const std::string ours_bytes = fetch(server.port());
    if (ours_bytes != fetch(nginx_port)) {
      throw std::runtime_error("dosel and nginx answer differently:\n" + ours_bytes +
                               "\n" + fetch(nginx_port));
    }
    const auto size = fs::file_size(dir / "www" / "get_fill_data");
    std::printf(
        "GET /get_fill_data on the demo plant (%zu silos, %ju-byte answer, gzip "
        "accepted), keep-alive, %d s per round, %d rounds each; 2 cores shared\n",
        kordosel::glo.silo_to_bin.size(), static_cast<std::uintmax_t>(size), seconds,
        rounds);
    // The machine is shared: the two servers take turns, and each one's
    // median round counts.
    const auto compare = [&](int threads, int conns, const char* nginx_workers,
                             double target) {
      std::vector<bench::Load> ours, theirs;
      for (int round = 0; round < rounds; ++round) {
        ours.push_back(
            bench::wrk(server.port(), "/get_fill_data", seconds, conns, threads));
        theirs.push_back(
            bench::wrk(nginx_port, "/get_fill_data", seconds, conns, threads));
      }
      std::printf("wrk -t%d -c%d against nginx with worker_processes %s\n", threads,
                  conns, nginx_workers);
      std::printf("%-8s %5s %12s %10s %10s\n", "server", "round", "req/s", "p50 ms",
                  "p99 ms");
      for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, load] :
             {std::pair{"dosel", ours[round]}, std::pair{"nginx", theirs[round]}}) {
          std::printf("%-8s %5d %12.0f %10.3f %10.3f\n", name, round + 1,
                      load.requests_per_second, load.p50_ms, load.p99_ms);
        }
      }
      const double ours_median = median_rps(ours);
      const double theirs_median = median_rps(theirs);
      const double ratio = ours_median / theirs_median;
      std::printf("median req/s: dosel %.0f, nginx %.0f; ratio %.2f (target >= %.2f)%s\n",
                  ours_median, theirs_median, ratio, target,
                  ratio >= target ? "" : "  MISSED");
    };
    compare(2, connections, "auto", 0.5);
    ::kill(nginx, SIGQUIT);
    ::waitpid(nginx, nullptr, 0);
    nginx = 0;
    nginx = bench::start_nginx(dir, nginx_port, "1");
    compare(1, 16, "1", 0.5);
    ::kill(nginx, SIGQUIT);
    ::waitpid(nginx, nullptr, 0);
    nginx = 0;

    // Logged as on the plant: dosel's standard error goes to a file here.
    const int saved_stderr = ::dup(STDERR_FILENO);
    const int err_file =
        ::open((dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(err_file, STDERR_FILENO);
    ::close(err_file);
    korlib::logging_setup("DEBUG", (dir / "dosel.log").string());
    nginx = bench::start_nginx(dir, nginx_port, "1", (dir / "access.log").string());
    std::printf(
        "logged: dosel at DEBUG to standard error and its log file, nginx "
        "with its access log\n");
    try {
      compare(1, 16, "1", 0.8);
    } catch (...) {
      ::dup2(saved_stderr, STDERR_FILENO);
      throw;
    }
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
    std::printf("log lines: dosel %ju bytes, nginx %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(dir / "dosel.log")),
                static_cast<std::uintmax_t>(fs::file_size(dir / "access.log")));
  } catch (const std::exception& e) {
    std::cerr << "fill_data_bench: " << e.what() << "\n";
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
