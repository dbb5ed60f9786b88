// Reading speed and memory of the record-file readers on a signal recording
// of typical records ({"t": ..., a dozen numeric signals, a state text}),
// generated into /tmp and removed afterwards. Compares, in the same run:
//   (a) read_jsons against Python's json.loads on each line of the same file;
//   (b) read_msgpacks_xz against `xz -dc FILE > /dev/null` on the same file;
//   (c) the peak resident memory of a process that reads the recording;
//   (d) wide records (1,000, 3,000 and 100,000 keys) as JSON lines and as
//       MessagePack, against Python's json.loads on the same JSON lines;
//   (e) the processor time of parsing a 1 MiB JSON object of 120,000 keys,
//       the largest body a client can post to dosel.
// Usage: records_bench [MEGABYTES]   (default 200, the size of the .jsons)
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/xz_writer.h"
#include "korlib/record.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/jsons.h"
#include "korlib/utils/msgpacks.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* const kSignals[] = {
    "AggregateBin1_weight", "AggregateBin2_weight", "CementBin1_weight",
    "WaterBin1_weight",     "Admixture1_weight",    "Mixer1_current",
    "Mixer1_temperature",   "Belt1_speed",          "Aggregate_moisture",
    "Water_flow",           "Cement_pressure",      "Batch_number"};

korlib::Record make_record(std::mt19937_64& rng, std::uint64_t i) {
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  korlib::Record r = korlib::Record::object();
  r["t"] = 1767225600.0 + static_cast<double>(i) * 0.1 + noise(rng) * 1e-4;
  for (int k = 0; k < 11; ++k) {
    r[kSignals[k]] = std::round((500.0 * (k + 1) + 100.0 * noise(rng)) * 1000.0) / 1000.0;
  }
  r[kSignals[11]] = static_cast<std::int64_t>(i / 600);
  r["state"] = (i / 600) % 3 == 0 ? "dosing" : (i / 600) % 3 == 1 ? "mixing" : "emptying";
  return r;
}

// Runs `fn` in a child process; returns its wall time and peak resident set.
struct ChildRun {
  double seconds;
  long max_rss_kib;
};
ChildRun in_child(const std::function<void()>& fn) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("child failed");
  return {seconds_since(start), ru.ru_maxrss};
}

// Reads the sequence as a consumer that looks at one record at a time does:
// each record is built in the room of the one before.
std::uint64_t count(korlib::RecordSeq seq) {
  std::uint64_t n = 0;
  double sum = 0;
  korlib::Record r;
  while (seq.next_into(r)) {
    sum += r["t"].get<double>();
    ++n;
  }
  if (sum == 0) std::fprintf(stderr, "no records\n");
  return n;
}

double cpu_seconds(int who) {
  struct rusage ru {};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec / 1e6;
}

double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Seconds Python's json.loads takes over the lines of `fn`.
double python_json_lines(const std::string& fn) {
  const std::string py =
      "python3 -c 'import json,sys,time\n"
      "t=time.perf_counter()\n"
      "n=0\n"
      "with open(sys.argv[1], encoding=\"utf-8\") as f:\n"
      "    for line in f:\n"
      "        json.loads(line); n+=1\n"
      "print(time.perf_counter()-t)' " +
      fn;
  FILE* p = popen(py.c_str(), "r");
  double t_py = 0;
  if (!p || std::fscanf(p, "%lf", &t_py) != 1 || pclose(p) != 0) {
    throw std::runtime_error("python3 run failed");
  }
  return t_py;
}

// Records of `keys` numeric signals each, `records` of them, written as JSON
// lines and as MessagePack; reads both and compares with Python.
void wide_records(const std::filesystem::path& dir, int keys, int records) {
  const std::string jsons = (dir / "wide.jsons").string();
  const std::string msgpack = (dir / "wide.msgpack").string();
  {
    std::ofstream out(jsons, std::ios::binary);
    std::ofstream mp(msgpack, std::ios::binary);
    std::string line;
    std::vector<std::uint8_t> packed;
    for (int r = 0; r < records; ++r) {
      korlib::Record rec = korlib::Record::object();
      rec["t"] = 1767225600.0 + r;
      for (int k = 0; k < keys; ++k) {
        rec["Device" + std::to_string(k % 97) + "_signal_" + std::to_string(k)] =
            static_cast<double>(r * keys + k) / 8.0;
      }
      line.clear();
      korlib::write_json_text(rec, line);
      line += '\n';
      out << line;
      packed.clear();
      korlib::Record::to_msgpack(rec, packed);
      mp.write(reinterpret_cast<const char*>(packed.data()),
               static_cast<std::streamsize>(packed.size()));
    }
  }
  std::uint64_t got = 0;
  const double t_json = best_of(2, [&] { got = count(korlib::read_jsons(jsons)); });
  if (got != static_cast<std::uint64_t>(records))
    throw std::runtime_error("lost records");
  const double t_mp = best_of(2, [&] { got = count(korlib::read_msgpacks(msgpack)); });
  if (got != static_cast<std::uint64_t>(records))
    throw std::runtime_error("lost records");
  const double t_py = python_json_lines(jsons);
  std::printf(
      "(d) %6d keys x %5d records: read_jsons %.3f s, read_msgpacks %.3f s, python "
      "json.loads %.3f s; ratios %.1fx and %.1fx (target > 1x)\n",
      keys, records, t_json, t_mp, t_py, t_py / t_json, t_py / t_mp);
}

}  // namespace

int main(int argc, char** argv) {
  const double target_mb = argc > 1 ? std::atof(argv[1]) : 200;
  std::string tmpl = "/tmp/kor-records-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  const std::string jsons = (dir / "signals.jsons").string();
  const std::string mpxz = (dir / "signals.msgpack.xz").string();
  int status = 0;
  try {
    // Generate both forms of one recording.
    std::mt19937_64 rng(42);
    std::uint64_t n = 0, json_bytes = 0, msgpack_bytes = 0;
    {
      std::ofstream out(jsons, std::ios::binary);
      bench::XzWriter xz(mpxz, 1);
      std::string line;
      std::vector<std::uint8_t> packed;
      while (json_bytes < target_mb * 1e6) {
        const korlib::Record r = make_record(rng, n++);
        line.clear();
        korlib::write_json_text(r, line);
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        json_bytes += line.size();
        packed.clear();
        korlib::Record::to_msgpack(r, packed);
        xz.write(packed.data(), packed.size());
        msgpack_bytes += packed.size();
      }
      xz.finish();
    }
    const double xz_bytes = static_cast<double>(std::filesystem::file_size(mpxz));
    std::printf(
        "recording: %llu records, %.1f MB JSON lines, %.1f MB MessagePack, %.1f MB xz\n",
        static_cast<unsigned long long>(n), json_bytes / 1e6, msgpack_bytes / 1e6,
        xz_bytes / 1e6);

    // (a) JSON lines against Python's json.loads per line: each side's best
    // of three rounds, the two sides taking turns, so that a busy moment of
    // the machine decides neither the times nor the ratio.
    std::uint64_t got = 0;
    double t_ours = 1e300;
    double t_py = 1e300;
    for (int round = 0; round < 3; ++round) {
      t_ours =
          std::min(t_ours, best_of(1, [&] { got = count(korlib::read_jsons(jsons)); }));
      if (got != n) throw std::runtime_error("read_jsons lost records");
      t_py = std::min(t_py, python_json_lines(jsons));
    }
    std::printf(
        "(a) read_jsons %.2f s = %.1f MB/s; python json.loads %.2f s = %.1f MB/s; "
        "ratio %.2fx (target >= 8x, goal 10x)\n",
        t_ours, json_bytes / 1e6 / t_ours, t_py, json_bytes / 1e6 / t_py, t_py / t_ours);

    // (b) MessagePack in xz against the xz tool on the same file. Wall time
    // decides; the processor time (both threads of the reader, all of the xz
    // child) shows the work done when other jobs share the cores.
    double cpu_mp = cpu_seconds(RUSAGE_SELF);
    const double t_mp = best_of(2, [&] { got = count(korlib::read_msgpacks_xz(mpxz)); });
    cpu_mp = (cpu_seconds(RUSAGE_SELF) - cpu_mp) / 2;
    if (got != n) throw std::runtime_error("read_msgpacks_xz lost records");
    const std::string xz_cmd = "xz -dc " + mpxz + " > /dev/null";
    double cpu_xz = cpu_seconds(RUSAGE_CHILDREN);
    const double t_xz = best_of(2, [&] {
      if (std::system(xz_cmd.c_str()) != 0) throw std::runtime_error("xz -dc failed");
    });
    cpu_xz = (cpu_seconds(RUSAGE_CHILDREN) - cpu_xz) / 2;
    std::printf(
        "(b) read_msgpacks_xz %.2f s = %.1f MB/s of xz; xz -dc %.2f s = %.1f MB/s; "
        "ratio %.2f (target >= 0.8); processor time %.2f s vs %.2f s\n",
        t_mp, xz_bytes / 1e6 / t_mp, t_xz, xz_bytes / 1e6 / t_xz, t_xz / t_mp, cpu_mp,
        cpu_xz);
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) {
      std::printf("    (load average %.1f on %ld cores during the run)\n", load[0],
                  sysconf(_SC_NPROCESSORS_ONLN));
    }

    // (c) Peak memory of a process that only reads the recording.
    const ChildRun base = in_child([] {});
    const ChildRun cj = in_child([&] { count(korlib::read_jsons(jsons)); });
    const ChildRun cm = in_child([&] { count(korlib::read_msgpacks_xz(mpxz)); });
    std::printf(
        "(c) peak resident memory: read_jsons %.1f MiB, read_msgpacks_xz %.1f MiB "
        "(process without reading %.1f MiB; target < 8 MiB)\n",
        cj.max_rss_kib / 1024.0, cm.max_rss_kib / 1024.0, base.max_rss_kib / 1024.0);

    // (d) and (e) after the recording is gone from the disk.
    std::filesystem::remove(jsons);
    std::filesystem::remove(mpxz);
    wide_records(dir, 1000, 5000);
    wide_records(dir, 3000, 1700);
    wide_records(dir, 100000, 1);

    std::string body = "{";
    for (int k = 0; body.size() < (1u << 20) - 16; ++k) {
      if (k > 0) body += ",";
      body += "\"" + std::to_string(k) + "\":0";
    }
    body += "}";
    std::size_t members = 0;
    double cpu = cpu_seconds(RUSAGE_SELF);
    for (int i = 0; i < 5; ++i) members = korlib::parse_json(body).size();
    cpu = (cpu_seconds(RUSAGE_SELF) - cpu) / 5;
    std::printf(
        "(e) a %zu-byte JSON object of %zu keys parses in %.3f s of processor time "
        "(target < 0.2 s)\n",
        body.size(), members, cpu);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "records_bench: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
