// Reading speed of the plant's INI dialect: KorConfigParser against Python's
// configparser (the reference reader of the dialect) on the same generated
// file of at least 20 MB: many silo sections, continuation lines, comments
// and Czech letters in cp1250. Prints both throughputs and their ratio.
//
//   ini_bench [MEGABYTES]     (default 24)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/plant_ini.h"
#include "korlib/cp1250.h"
#include "korlib/ini.h"

namespace {

// The steady clock does not jump when the system time is set, so a difference of two readings is a
// true elapsed time.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 24.0;
  std::string pattern =
      (std::filesystem::temp_directory_path() / "ini_bench_XXXXXX").string();
  // mkdtemp replaces the six X's inside the string itself, so the directory path may be taken from
  // it only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const std::string file = (dir / "big.ini").string();

  std::string utf8;
  long sections = 0;
  // UTF-8 takes two bytes for a Czech letter where cp1250 takes one, so the text is made 10 %
  // longer to keep the encoded file from falling short: 24 asks for 26.4 MB of UTF-8. The last
  // increment leaves `sections` equal to the number written.
  while (utf8.size() < megabytes * 1e6 * 1.1)
    bench::append_silo_section(utf8, sections++, true);
  const std::string bytes = korlib::utf8_to_cp1250(utf8);
  std::ofstream(file, std::ios::binary) << bytes;
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  std::printf("file: %.1f MB cp1250, %ld sections\n", mb, sections);

  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const korlib::KorConfigParser ini(file);
    const double t = seconds_since(start);
    best = std::min(best, t);
    // Checked after the time is taken, so it costs nothing in the result. Section 6 has name 6 % 5
    // = 1, "Štěrk 8/16", whose letters show that cp1250 was decoded. The file must therefore hold
    // at least seven sections.
    if (static_cast<long>(ini.sections().size()) != sections ||
        ini.get("AggregateSilo6", "Name") != "Štěrk 8/16") {
      std::fprintf(stderr, "korlib read the file wrongly\n");
      return 1;
    }
  }
  const double ours = mb / best;
  std::printf("KorConfigParser:        %8.1f MB/s  (best of 5: %.3f s)\n", ours, best);

  // The peer: configparser with the dialect's settings, timing the read only.
  const std::string script = (dir / "peer.py").string();
  // Interpolation is off so that "%" stays plain text, and optionxform = str keeps the case of
  // keys. The script times itself, which leaves out the interpreter's start.
  std::ofstream(script) << "import configparser, sys, time\n"
                           "cp = configparser.ConfigParser(interpolation=None)\n"
                           "cp.optionxform = str\n"
                           "t = time.perf_counter()\n"
                           "cp.read(sys.argv[1], encoding='cp1250')\n"
                           "t = time.perf_counter() - t\n"
                           "print(t, len(cp.sections()))\n";
  const std::string command = "python3 '" + script + "' '" + file + "'";
  FILE* peer = ::popen(command.c_str(), "r");
  double peer_seconds = 0;
  long peer_sections = 0;
  // A script that fails prints no numbers, so fewer than two values are read and `ok` is false.
  const bool ok =
      peer != nullptr && std::fscanf(peer, "%lf %ld", &peer_seconds, &peer_sections) == 2;
  if (peer != nullptr) ::pclose(peer);
  // pclose has waited for the peer to end, so nothing still reads the file here.
  std::filesystem::remove_all(dir);
  if (!ok || peer_sections != sections || peer_seconds <= 0) {
    std::fprintf(stderr, "python3 configparser did not read the file\n");
    return 1;
  }
  const double theirs = mb / peer_seconds;
  std::printf("python3 configparser:   %8.1f MB/s  (one run: %.3f s)\n", theirs,
              peer_seconds);
  std::printf("ratio: %.1fx (target: at least 20x)\n", ours / theirs);
  return 0;
}
