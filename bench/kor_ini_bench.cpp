// `kor ini FILE` (an INI file printed as one JSON object of sections) on
// generated cp1250 files of 2 and 20 MB with 10,000 and 100,000 sections,
// against Python's configparser reading the same file and json.dump-ing the
// same object, both as whole processes writing to /dev/null, in the same
// run. Prints the wall times, their ratio, how the time grows from 2 to
// 20 MB and the peak resident memory of both processes.
//
//   ninja -C build kor_ini_bench && ./build/bench/kor_ini_bench [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/plant_ini.h"
#include "korlib/cp1250.h"

extern char** environ;

namespace {

struct Run {
  double seconds;     // wall time of the whole process
  long peak_rss_kib;  // its peak resident memory
};

// Runs `argv` with standard output to /dev/null and returns its wall time
// and peak memory; throws when it fails.
Run run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed");
  }
  return {seconds, usage.ru_maxrss};
}

Run best_of(int rounds, const std::vector<std::string>& argv) {
  Run best{1e300, 0};
  for (int i = 0; i < rounds; ++i) {
    const Run r = run_process(argv);
    best.seconds = std::min(best.seconds, r.seconds);
    best.peak_rss_kib = std::max(best.peak_rss_kib, r.peak_rss_kib);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kor_ini_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const std::string script = (dir / "peer.py").string();
  std::ofstream(script) << "import configparser, json, sys\n"
                           "cp = configparser.ConfigParser(interpolation=None)\n"
                           "cp.optionxform = str\n"
                           "cp.read(sys.argv[1], encoding='cp1250')\n"
                           "json.dump({s: dict(cp[s]) for s in cp.sections()}, "
                           "sys.stdout, ensure_ascii=True)\n";
  int status = 0;
  try {
    std::printf("%-22s %10s %10s %8s %14s %14s\n", "file", "kor ini s", "python s",
                "ratio", "kor peak MiB", "python MiB");
    double small_seconds = 0;
    for (const long sections : {10000L, 100000L}) {
      std::string utf8;
      for (long n = 0; n < sections; ++n) bench::append_silo_section(utf8, n, false);
      const std::string file =
          (dir / ("plant" + std::to_string(sections) + ".ini")).string();
      const std::string bytes = korlib::utf8_to_cp1250(utf8);
      std::ofstream(file, std::ios::binary) << bytes;

      const Run ours = best_of(rounds, {KOR_EXE, "ini", file});
      // The peer takes seconds on the big file: one run there.
      const Run theirs =
          best_of(sections > 10000 ? 1 : rounds, {"python3", script, file});
      char name[64];
      std::snprintf(name, sizeof name, "%.1f MB, %ld sect.",
                    static_cast<double>(bytes.size()) / 1e6, sections);
      std::printf("%-22s %10.3f %10.3f %7.1fx %14.1f %14.1f\n", name, ours.seconds,
                  theirs.seconds, theirs.seconds / ours.seconds,
                  static_cast<double>(ours.peak_rss_kib) / 1024.0,
                  static_cast<double>(theirs.peak_rss_kib) / 1024.0);
      if (sections == 10000) {
        small_seconds = ours.seconds;
      } else {
        std::printf(
            "kor ini: 20 MB takes %.1fx the time of 2 MB (linear: 10x, target <= 12x); "
            "ratio target >= 10x (goal 20x); peak target < 150 MiB\n",
            ours.seconds / small_seconds);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kor_ini_bench: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
