// GET /history on a placement history of about 100 MB (years of saves on a
// 20-silo plant: one whole-table snapshot per save): the last 50 changes of
// the plant and the last 50 changes of one silo, against the limit of 50 ms
// per answer, and beside the time to merely read the whole file once.
//
//   ninja -C build history_bench && ./build/bench/history_bench [megabytes]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kordosel/state.h"
#include "kordosel/web.h"
#include "korlib/web/gateway.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kLimitMs = 50.0;

const char* const kTypes[] = {"Aggregate", "Cement", "Water", "Admixture"};
const int kSilos[] = {8, 6, 2, 4};

// One snapshot line of the 20 silos; save number `i` changed silo i % 20.
std::string snapshot(long i) {
  std::string line =
      "{\"t\": " + std::to_string(1.7e9 + i * 3600.25) + ", \"placements\": {";
  int n = 0;
  bool first = true;
  for (int t = 0; t < 4; ++t) {
    for (int s = 1; s <= kSilos[t]; ++s, ++n) {
      // The value a silo got at its latest save up to i.
      const long last = i - ((i - n) % 20 + 20) % 20;
      line += std::string(first ? "" : ", ") + "\"" + kTypes[t] + "Silo" +
              std::to_string(s) + "\": {\"type\": \"" + kTypes[t] +
              "\", \"silo_minor\": null, \"substitution\": " + std::to_string(last % 2) +
              ", \"name\": \"M" + std::to_string(last % 97) +
              "\", \"name_long\": \"Material number " + std::to_string(last % 97) +
              " of the plant catalogue\", \"subtype\": \"" + kTypes[t] + "\"}";
      first = false;
    }
  }
  return line + "}}\n";
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median and worst of `runs` answers to GET /history?`query`.
std::pair<double, double> time_route(const std::string& query, int runs,
                                     std::size_t& size) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    korlib::RequestEnviron env;
    env.method = "GET";
    env.path = "/history";
    env.query_string = query;
    korlib::StringBody input;
    env.input = &input;
    const auto start = Clock::now();
    const korlib::Response answer = kordosel::web::app(env);
    ms.push_back(ms_since(start));
    size = 0;
    for (const auto& c : answer.chunks) size += c.size();
    if (answer.status.rfind("200", 0) != 0) {
      std::cerr << "history_bench: " << answer.status << "\n";
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
  spdlog::set_level(spdlog::level::warn);
  const fs::path dir =
      fs::temp_directory_path() / ("history_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path fn = dir / "placement_history.jsons";
  {
    std::ofstream out(fn, std::ios::binary);
    std::uintmax_t written = 0;
    for (long i = 0; written < megabytes * 1e6; ++i) {
      const std::string line = snapshot(i);
      out << line;
      written += line.size();
    }
  }
  const auto bytes = fs::file_size(fn);

  kordosel::web::page.placement_history_fn = fn.string();
  korlib::SiloToBin mapping;
  for (int t = 0; t < 4; ++t) {
    for (int s = 1; s <= kSilos[t]; ++s) mapping.set(kTypes[t], s, s);
  }
  kordosel::glo.silo_to_bin = mapping;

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

  std::size_t plant_size = 0, silo_size = 0;
  const auto [plant_ms, plant_worst] = time_route("limit=50", 21, plant_size);
  const auto [silo_ms, silo_worst] =
      time_route("silo=CementSilo3&limit=50", 21, silo_size);

  std::cout << "history of " << bytes / 1e6 << " MB (" << dir << ")\n"
            << "reading the whole file once: " << read_ms << " ms\n"
            << "GET /history?limit=50 (plant): median " << plant_ms << " ms, worst "
            << plant_worst << " ms, answer " << plant_size
            << " bytes; median / 50 ms limit = " << plant_ms / kLimitMs << "\n"
            << "GET /history?silo=CementSilo3&limit=50: median " << silo_ms
            << " ms, worst " << silo_worst << " ms, answer " << silo_size
            << " bytes; median / 50 ms limit = " << silo_ms / kLimitMs << "\n";
  fs::remove_all(dir);
  return plant_ms < kLimitMs && silo_ms < kLimitMs ? 0 : 1;
}
