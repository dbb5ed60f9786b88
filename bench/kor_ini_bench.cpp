// `kor ini FILE` (an INI file printed as one JSON object of sections) end to
// end, on generated cp1250 files of about 20 MB in four shapes (few sections
// of many keys, many sections of few keys, long values continued over many
// lines, and a plant recording of settings: 42,000 sections of 12 keys and a
// three-line value, Czech letters in every value), against Python's
// configparser reading the same file and json.dump-ing the same object, both
// as whole processes writing to /dev/null. The two take turns, best of three
// each. Prints the wall times, their ratio (target >= 15x) and the peak
// resident memory of kor against the file's size (target <= 2x); a 2 MB file
// of the last shape shows how the time grows with the size.
//
//   ninja -C build kor_ini_bench && ./build/bench/kor_ini_bench [rounds]
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/run_process.h"
#include "korlib/cp1250.h"

namespace {

using bench::keep_best;
using bench::Run;
using bench::run_process;

// A file of `sections` sections of `keys` single-line entries and, when
// `lines` > 0, one value continued over `lines` lines, in UTF-8.
std::string shaped_file(long sections, long keys, long lines) {
  static const char* const kNames[] = {"Písek 0/4", "Štěrk 8/16", "Cement CEM I 42,5 R",
                                       "Drť 4/8 žlutá", "Přísada plastifikační"};
  std::string out;
  for (long s = 0; s < sections; ++s) {
    out += "[Recipe" + std::to_string(s) + "]\r\n";
    for (long k = 0; k < keys; ++k) {
      out += "Component" + std::to_string(k) + "=" + kNames[(s + k) % 5] + " č. " +
             std::to_string(s * 7 + k) + "\r\n";
    }
    if (lines > 0) {
      out += "Note=Dodávka ověřena: vlhkost změřena ráno\r\n";
      for (long l = 1; l < lines; ++l) {
        out += "    řádek " + std::to_string(l) + " poznámky, kamenivo těžené\r\n";
      }
    }
    out += "\r\n";
  }
  return out;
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
  struct Shape {
    const char* name;
    long sections, keys, lines;
  };
  const Shape shapes[] = {
      {"few sections, many keys", 20, 24000, 0},
      {"many sections, few keys", 250000, 2, 0},
      {"long multi-line values", 2000, 2, 200},
      {"settings recording", 42000, 12, 3},
      {"settings recording", 4200, 12, 3},
  };
  int status = 0;
  try {
    std::printf("%-26s %8s %9s %9s %9s %8s %10s %8s\n", "shape", "MB", "sections",
                "kor ini s", "python s", "ratio", "kor MiB", "x file");
    for (const Shape& shape : shapes) {
      const std::string file = (dir / "plant.ini").string();
      // Made in a child process: a process started from this one counts this
      // one's peak memory as its own, so this one stays small.
      const pid_t maker = ::fork();
      if (maker == 0) {
        std::ofstream(file, std::ios::binary) << korlib::utf8_to_cp1250(
            shaped_file(shape.sections, shape.keys, shape.lines));
        std::_Exit(0);
      }
      ::waitpid(maker, nullptr, 0);
      const auto size = static_cast<double>(std::filesystem::file_size(file));
      // The machine is shared: the two take turns, and each one's best counts.
      Run ours;
      Run theirs;
      for (int round = 0; round < rounds; ++round) {
        keep_best(ours, run_process({KOR_EXE, "ini", file}));
        keep_best(theirs, run_process({"python3", script, file}));
      }
      const double mb = size / 1e6;
      const double mib = static_cast<double>(ours.peak_rss_kib) / 1024.0;
      const double ratio = theirs.seconds / ours.seconds;
      const double of_file = mib * 1024 * 1024 / size;
      std::printf("%-26s %8.1f %9ld %9.3f %9.3f %7.1fx %10.1f %7.2fx%s\n", shape.name, mb,
                  shape.sections, ours.seconds, theirs.seconds, ratio, mib, of_file,
                  ratio >= 15 && (mb < 10 || of_file <= 2) ? "" : "  MISSED");
    }
    std::printf(
        "targets: ratio >= 15x on every shape; kor's peak memory <= 2x the "
        "file's size on the 20 MB files\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kor_ini_bench: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
