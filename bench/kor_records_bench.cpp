// `kor records FILE` end to end (read, merged, written as JSON lines to
// /dev/null) on generated recordings in four shapes: narrow records (a time
// and three signals), the plant's signal records (8 booleans, 8 floats, a
// state text and a batch number), wide records (200 signals) and deep ones
// (bins holding silos holding lists). Against Python's json.loads and
// json.dumps on each line of the same file (target >= 8x), and the
// MessagePack-in-xz form of the plant's records against `xz -dc` of the same
// file (target >= 0.9x). The programs take turns, best of three each.
//
//   ninja -C build kor_records_bench && ./build/bench/kor_records_bench [MB [DIR]]
//
// With DIR the recordings are written there and kept (narrow.jsons,
// plant.jsons, plant.msgpack.xz, wide.jsons, deep.jsons), for profiling and
// for comparing the output of two builds.
#include <lzma.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/run_process.h"
#include "bench/xz_writer.h"
#include "korlib/record.h"
#include "korlib/utils/json_text.h"

namespace {

using bench::keep_best;
using bench::Run;
using bench::run_process;
using korlib::Record;

using Maker = std::function<Record(std::mt19937_64&, std::uint64_t)>;

// Records are 0.1 s apart, so the 600 records that share a batch number below span one minute.
double t_of(std::uint64_t i) { return 1767225600.0 + static_cast<double>(i) * 0.1; }

// Gives a value from 0 to twice `scale`, rounded to three decimals: scale 500 gives 0 to 1000.
// Each call draws from the shared generator, so adding or reordering calls changes all later
// values of the recording.
double signal(std::mt19937_64& rng, double scale) {
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  return std::round(scale * (1.0 + noise(rng)) * 1000.0) / 1000.0;
}

Record narrow(std::mt19937_64& rng, std::uint64_t i) {
  Record r = Record::object();
  r["t"] = t_of(i);
  r["weight"] = signal(rng, 500);
  r["on"] = i % 7 != 0;
  r["batch"] = static_cast<std::int64_t>(i / 600);
  return r;
}

Record plant(std::mt19937_64& rng, std::uint64_t i) {
  static const char* const kBools[] = {"Mixer1_on",   "Belt1_on", "Cement_valve",
                                       "Water_valve", "Skip_up",  "Skip_down",
                                       "Vibrator_on", "Alarm"};
  static const char* const kFloats[] = {"AggregateBin1_weight", "AggregateBin2_weight",
                                        "CementBin1_weight",    "WaterBin1_weight",
                                        "Admixture1_weight",    "Mixer1_current",
                                        "Mixer1_temperature",   "Aggregate_moisture"};
  Record r = Record::object();
  r["t"] = t_of(i);
  // Signal k can change only every 2^k records: the first is true on every third record, while the
  // last is true for records 0 to 127, false for 128 to 383, then true again.
  for (int k = 0; k < 8; ++k) r[kBools[k]] = (i >> k) % 3 == 0;
  for (int k = 0; k < 8; ++k) r[kFloats[k]] = signal(rng, 100.0 * (k + 1));
  // The state moves on together with the batch number: records 0 to 599 are dosing, 600 to 1199
  // mixing, 1200 to 1799 emptying, and then dosing returns.
  r["state"] = (i / 600) % 3 == 0 ? "dosing" : (i / 600) % 3 == 1 ? "mixing" : "emptying";
  r["Batch_number"] = static_cast<std::int64_t>(i / 600);
  return r;
}

Record wide(std::mt19937_64& rng, std::uint64_t i) {
  Record r = Record::object();
  r["t"] = t_of(i);
  for (int k = 0; k < 200; ++k) {
    // Eight signals share a device number, so k = 17 becomes "Device2_signal17" and the 200
    // signals spread over 25 devices.
    const std::string key =
        "Device" + std::to_string(k / 8) + "_signal" + std::to_string(k);
    // Every fourth signal is an integer, which makes 50 integers and 150 floating-point values in
    // a record, so both number paths are exercised.
    if (k % 4 == 0) {
      r[key] = static_cast<std::int64_t>(i % 1000 + k);
    } else {
      r[key] = signal(rng, 10.0 * (k + 1));
    }
  }
  return r;
}

Record deep(std::mt19937_64& rng, std::uint64_t i) {
  Record r = Record::object();
  r["t"] = t_of(i);
  Record bins = Record::object();
  for (int b = 1; b <= 3; ++b) {
    // A new array for each bin, because the one before has been moved into its bin. Three bins of
    // three silos put nine silos in every record.
    Record silos = Record::array();
    for (int s = 1; s <= 3; ++s) {
      silos.push_back({{"silo", s},
                       {"material", {{"name", "Písek 0/4"}, {"subtype", "Aggregate"}}},
                       {"flow", {signal(rng, 5), signal(rng, 5), nullptr}},
                       {"open", (i + s) % 4 == 0}});
    }
    bins["AggregateBin" + std::to_string(b)] = {{"weight", signal(rng, 800)},
                                                {"silos", std::move(silos)}};
  }
  r["bins"] = std::move(bins);
  return r;
}

struct Files {
  std::string jsons;
  std::string msgpack_xz;  // empty unless asked for
  double json_mb = 0;
  std::uint64_t records = 0;
};

// Writes one recording as JSON lines and, if asked, the same records as MessagePack in xz.
// `megabytes` measures the JSON text only, and the last record may run past it. The JSON stream is
// flushed and closed on return, before a reader is started on the file.
Files write_recording(const std::filesystem::path& dir, const std::string& name,
                      const Maker& make, double megabytes, bool with_xz) {
  Files f;
  f.jsons = (dir / (name + ".jsons")).string();
  std::ofstream out(f.jsons, std::ios::binary);
  std::unique_ptr<bench::XzWriter> xz;
  if (with_xz) {
    f.msgpack_xz = (dir / (name + ".msgpack.xz")).string();
    xz = std::make_unique<bench::XzWriter>(f.msgpack_xz, 6);
  }
  // The fixed seed makes repeated runs of one build produce the same records for the same size,
  // which comparing kept files relies on.
  std::mt19937_64 rng(42);
  std::string line;
  std::vector<std::uint8_t> packed;
  std::uint64_t bytes = 0;
  while (bytes < megabytes * 1e6) {
    const Record r = make(rng, f.records++);
    // Clearing keeps the buffer's capacity, so after the first records the loop seldom allocates
    // for the text.
    line.clear();
    korlib::write_json_text(r, line);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    bytes += line.size();
    if (xz) {
      packed.clear();
      Record::to_msgpack(r, packed);
      xz->write(packed.data(), packed.size());
    }
  }
  // Has to follow the last write and come before the file is read, since an xz stream is complete
  // only once its end is written.
  if (xz) xz->finish();
  f.json_mb = static_cast<double>(bytes) / 1e6;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50;
  // An empty path means that no DIR was given, and the code below tests for that. A given
  // directory must already exist, as opening an output file does not create it.
  const std::filesystem::path keep = argc > 2 ? argv[2] : "";
  const int rounds = 3;
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "kor_records_bench_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  const std::string script = (dir / "peer.py").string();
  std::ofstream(script) << "import json, sys\n"
                           "out = sys.stdout\n"
                           "with open(sys.argv[1], encoding='utf-8') as f:\n"
                           "    for line in f:\n"
                           "        out.write(json.dumps(json.loads(line)) + '\\n')\n";
  int status = 0;
  try {
    struct Shape {
      const char* name;
      const char* file;
      Maker make;
    };
    const Shape shapes[] = {{"narrow", "narrow", narrow},
                            {"plant signals", "plant", plant},
                            {"wide (200 signals)", "wide", wide},
                            {"deep (bins, silos)", "deep", deep}};
    std::printf("%-20s %8s %9s %10s %9s %8s %8s\n", "shape", "MB", "records", "kor s",
                "python s", "ratio", "kor MB/s");
    for (const Shape& shape : shapes) {
      // Chosen by the display name, so renaming that row in `shapes` would also drop its xz
      // comparison.
      const bool with_xz = std::string(shape.name) == "plant signals";
      const Files f = write_recording(keep.empty() ? dir : keep, shape.file, shape.make,
                                      megabytes, with_xz);
      Run ours;
      Run theirs;
      // Alternating the two programs lets a slow spell of the machine fall on both instead of
      // skewing the ratio. Both times include process start.
      for (int round = 0; round < rounds; ++round) {
        keep_best(ours, run_process({KOR_EXE, "records", f.jsons}));
        keep_best(theirs, run_process({"python3", script, f.jsons}));
      }
      // Above 1 means kor is faster: 4.0 s for Python against 0.4 s for kor gives 10.0x, which
      // passes the target of 8.
      const double ratio = theirs.seconds / ours.seconds;
      std::printf("%-20s %8.1f %9llu %10.3f %9.3f %7.1fx %8.0f%s\n", shape.name,
                  f.json_mb, static_cast<unsigned long long>(f.records), ours.seconds,
                  theirs.seconds, ratio, f.json_mb / ours.seconds,
                  ratio >= 8 ? "" : "  MISSED");
      if (with_xz) {
        Run ours_xz;
        Run xz;
        for (int round = 0; round < rounds; ++round) {
          keep_best(ours_xz, run_process({KOR_EXE, "records", f.msgpack_xz}));
          keep_best(xz, run_process({"xz", "-dc", f.msgpack_xz}));
        }
        // Again the peer's time over kor's, so 0.9 lets kor take about 1.11 times as long as xz,
        // although kor also decodes the records and writes them as JSON.
        const double xz_ratio = xz.seconds / ours_xz.seconds;
        // The MB column holds the compressed size here, not the size of the JSON text as in the
        // other rows.
        std::printf("%-20s %8.1f %9s %10.3f %9.3f %7.2fx (xz -dc; target >= 0.9x)%s\n",
                    "  .msgpack.xz",
                    static_cast<double>(std::filesystem::file_size(f.msgpack_xz)) / 1e6,
                    "", ours_xz.seconds, xz.seconds, xz_ratio,
                    xz_ratio >= 0.9 ? "" : "  MISSED");
        if (keep.empty()) std::filesystem::remove(f.msgpack_xz);
      }
      // Removing each recording before the next is made keeps only one shape on the temporary disk
      // at a time.
      if (keep.empty()) std::filesystem::remove(f.jsons);
    }
    std::printf("target: kor records >= 8x python's json.loads + json.dumps per line\n");
    double load[1] = {0};
    // getloadavg returns how many averages it filled in, so the line is left out when the system
    // gives none.
    if (getloadavg(load, 1) == 1) std::printf("(load average %.1f)\n", load[0]);
  } catch (const std::exception& e) {
    // Only an exception makes the exit status 1; a missed target is printed in its row and leaves
    // it at 0.
    std::fprintf(stderr, "kor_records_bench: %s\n", e.what());
    status = 1;
  }
  // Reached after a failure too. It deletes the temporary directory with the script, while
  // recordings written to DIR stay.
  std::filesystem::remove_all(dir);
  return status;
}
