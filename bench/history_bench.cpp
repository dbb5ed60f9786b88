// The placement history of a plant that saved for years: by default
// 1,000,000 whole-table snapshots of about 770 bytes each (some 770 MB).
// Measures what dosel's start-up spends on it (bringing the history up to
// date, which reads the file's tail into memory) against the limit of 1 s,
// and GET /history answers while four clients ask at once (the plant's last
// 50 changes, one silo's last 50, the plant's last 500) against the limit of
// 50 ms per answer; beside them, the time to merely read the whole file.
// Silo 4 changes only in the first line, so start-up reads the whole tail
// that dosel allows itself, its worst case.
//
//   ninja -C build history_bench && ./build/bench/history_bench [lines]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "kordosel/save.h"
#include "kordosel/state.h"
#include "kordosel/web.h"
#include "korlib/utils/json_parse.h"
#include "korlib/web/gateway.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kQueryLimitMs = 50.0;
constexpr double kStartLimitMs = 1000.0;
constexpr int kClients = 4;

const char* const kSilos[] = {"AggregateSilo1", "AggregateSilo2", "CementSilo1",
                              "WaterSilo1"};
const char* const kTypes[] = {"Aggregate", "Aggregate", "Cement", "Water"};

// One snapshot line; save number `i` changed silo i % 3 (silo 4 keeps what
// the first line gave it).
std::string snapshot(long i) {
  std::string line =
      "{\"t\": " + std::to_string(1.7e9 + i * 60.25) + ", \"placements\": {";
  for (int n = 0; n < 4; ++n) {
    const long last = n == 3 ? 0 : i - ((i - n) % 3 + 3) % 3;
    line += std::string(n ? ", " : "") + "\"" + kSilos[n] + "\": {\"type\": \"" +
            kTypes[n] +
            "\", \"silo_minor\": null, \"substitution\": " + std::to_string(last % 2) +
            ", \"name\": \"M" + std::to_string(last % 97) +
            "\", \"name_long\": \"Material number " + std::to_string(last % 97) +
            " of the plant catalogue, " + std::to_string(last % 1000) +
            "\", \"subtype\": \"" + kTypes[n] + "\"}";
  }
  return line + "}}\n";
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time of one answer to GET /history?`query`, and its size.
double time_query(const std::string& query, std::size_t& size) {
  korlib::RequestEnviron env;
  env.method = "GET";
  env.path = "/history";
  env.query_string = query;
  korlib::StringBody input;
  env.input = &input;
  const auto start = Clock::now();
  const korlib::Response answer = kordosel::web::app(env);
  const double ms = ms_since(start);
  size = 0;
  for (const auto& c : answer.chunks) size += c.size();
  if (answer.status.rfind("200", 0) != 0) {
    std::cerr << "history_bench: " << answer.status << "\n";
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  spdlog::set_level(spdlog::level::err);
  const fs::path dir =
      fs::temp_directory_path() / ("history_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path fn = dir / "placement_history.jsons";
  std::string last_line;
  {
    std::ofstream out(fn, std::ios::binary);
    for (long i = 0; i < lines; ++i) {
      last_line = snapshot(i);
      out << last_line;
    }
  }
  const auto bytes = fs::file_size(fn);

  korlib::SiloToBin mapping;
  const int numbers[] = {1, 2, 1, 1};
  for (int n = 0; n < 4; ++n) mapping.set(kTypes[n], numbers[n], n + 1);
  kordosel::glo.silo_to_bin = mapping;
  kordosel::web::page.placement_history_fn = fn.string();

  // Reading the whole file once (from the page cache), for scale.
  const auto read_start = Clock::now();
  {
    const int fd = ::open(fn.c_str(), O_RDONLY);
    std::vector<char> block(1 << 20);
    while (::read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const double read_ms = ms_since(read_start);

  // Start-up: the file's table is the history's last one, so nothing is
  // appended; the history's tail is read into memory.
  const korlib::Record placements = korlib::parse_json(last_line)["placements"];
  const auto start_start = Clock::now();
  kordosel::bring_history_up_to_date(fn.string(), placements);
  const double start_ms = ms_since(start_start);
  if (fs::file_size(fn) != bytes) {
    std::cerr << "history_bench: start-up appended to the history\n";
    return 1;
  }

  // Four clients at once, each asking the three questions in turn.
  const std::string queries[] = {"limit=50", "silo=CementSilo1&limit=50", "limit=500"};
  constexpr int kRounds = 40;
  std::vector<double> ms[3];
  std::size_t sizes[3] = {};
  std::mutex results;
  std::vector<std::thread> clients;
  const auto all_start = Clock::now();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      std::vector<double> mine[3];
      std::size_t size[3];
      for (int r = 0; r < kRounds; ++r) {
        for (int q = 0; q < 3; ++q) mine[q].push_back(time_query(queries[q], size[q]));
      }
      std::lock_guard lock(results);
      for (int q = 0; q < 3; ++q) {
        ms[q].insert(ms[q].end(), mine[q].begin(), mine[q].end());
        sizes[q] = size[q];
      }
    });
  }
  for (auto& t : clients) t.join();
  const double all_ms = ms_since(all_start);

  std::cout << "history of " << lines << " lines, " << bytes / 1e6 << " MB (" << dir
            << ")\n"
            << "reading the whole file once: " << read_ms << " ms\n"
            << "start-up (bring_history_up_to_date, reads the tail): " << start_ms
            << " ms; / " << kStartLimitMs << " ms limit = " << start_ms / kStartLimitMs
            << "\n";
  bool within = start_ms < kStartLimitMs;
  for (int q = 0; q < 3; ++q) {
    std::sort(ms[q].begin(), ms[q].end());
    const double median = ms[q][ms[q].size() / 2], worst = ms[q].back();
    within = within && worst < kQueryLimitMs;
    std::cout << "GET /history?" << queries[q] << ", " << kClients
              << " clients at once: median " << median << " ms, worst " << worst
              << " ms, answer " << sizes[q] << " bytes; worst / " << kQueryLimitMs
              << " ms limit = " << worst / kQueryLimitMs << "\n";
  }
  std::cout << kClients * kRounds * 3 << " answers in " << all_ms << " ms\n";
  fs::remove_all(dir);
  return within ? 0 : 1;
}
