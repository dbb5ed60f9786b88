// Runs a program as an engineer runs it, for the end-to-end benchmarks: a
// whole process with standard output to /dev/null, timed from start to exit,
// with its peak resident memory. Benchmark code only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Run {
  double seconds = 1e300;  // wall time of the whole process
  long peak_rss_kib = 0;   // its peak resident memory
};

// Runs `argv` (searched on the PATH) with standard output to /dev/null;
// throws when it cannot start or ends with a status other than 0.
inline Run run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int started =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) throw std::runtime_error("cannot start " + argv[0]);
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

// Keeps the shorter time and the higher peak of the two.
inline void keep_best(Run& best, const Run& r) {
  best.seconds = std::min(best.seconds, r.seconds);
  best.peak_rss_kib = std::max(best.peak_rss_kib, r.peak_rss_kib);
}

}  // namespace bench
