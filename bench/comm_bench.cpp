// Cost of typing communication records over reading the INI file itself:
// a generated file of batch requests (top-level fields, 40 materials of six
// fields each, decimal commas, a misspelt Water_Corection) is parsed alone,
// then parsed and read record by record; then the records are written back
// into a fresh document and rendered, against rendering the parsed document
// alone. Prints both throughputs and the ratios (the physical limit here is
// the dialect's own parse and render, which every reader and writer needs).
//
//   comm_bench [SECTIONS]     (default 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korlib/comm/record_writers.h"
#include "korlib/comm/records.h"
#include "korlib/ini.h"

namespace {

void append_section(std::string& out, long n) {
  const std::string num = std::to_string(n);
  out += "[Batch_Request" + num + "]\n";
  out += "ID=" + num + "\nContinuousMode=0\nSequence=" + std::to_string(n % 9) + "\n";
  out += "Total=9\nBatch_Moisture=4,5\nBatch_Volume_Limit=3,0\nVolume=1,5\n";
  out += "Water_Corection=-2,5\nWater_Temperature=18\nConsistency_Target=160\n";
  out += "Date=05.03.2024\nTime=" + std::to_string(n % 24) + ":05:30\n";
  static const char* const kKinds[] = {"Aggregate", "Cement", "Water", "Admixture"};
  for (int m = 0; m < 40; ++m) {
    const std::string prefix = std::string(kKinds[m % 4]) + std::to_string(m / 4);
    out += prefix + "_ID=" + std::to_string(m) + "\n";
    out += prefix + "_Bin=" + std::to_string(m % 6 + 1) + "\n";
    out += prefix + "_Silo_Major=" + std::to_string(m % 3) + "\n";
    out += prefix + "_Weight=" + std::to_string(100 + m) + ",25\n";
    out += prefix + "_Humidity=3,5\n";
    out += prefix + "_Temperature=\n";
  }
  out += "\n";
}

template <typename F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(
        best,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long sections = argc > 1 ? std::atol(argv[1]) : 2000;
  std::string text;
  for (long n = 0; n < sections; ++n) append_section(text, n);
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("file: %.1f MB, %ld batch requests of 250 keys\n", mb, sections);

  const double parse = best_of(5, [&] {
    const auto ini = korlib::KorConfigParser::from_bytes(text, "bench.ini");
    if (static_cast<long>(ini.sections().size()) != sections) std::abort();
  });
  std::vector<korlib::Record> records;
  const double read = best_of(5, [&] {
    const auto ini = korlib::KorConfigParser::from_bytes(text, "bench.ini");
    records.clear();
    for (const std::string& s : ini.sections()) {
      records.push_back(korlib::comm::batch_request_from_ini(ini, s));
    }
  });
  if (records.size() != static_cast<std::size_t>(sections) ||
      records[1]["materials"].size() != 40 || records[1]["Water_Correction"] != -2.5) {
    std::fprintf(stderr, "records read wrongly\n");
    return 1;
  }
  std::printf("parse only:           %8.1f MB/s  (best of 5: %.3f s)\n", mb / parse,
              parse);
  std::printf("parse and type:       %8.1f MB/s  (best of 5: %.3f s)  %.0f records/s\n",
              mb / read, read, sections / read);
  std::printf("read ratio: typing costs %.2fx the parse alone\n", read / parse);

  const auto parsed = korlib::KorConfigParser::from_bytes(text, "bench.ini");
  const double render = best_of(5, [&] {
    if (parsed.to_bytes("cp1250").empty()) std::abort();
  });
  const double write = best_of(5, [&] {
    korlib::KorConfigParser out;
    for (long n = 0; n < sections; ++n) {
      korlib::comm::batch_request_to_ini(records[n], out,
                                         "Batch_Request" + std::to_string(n));
    }
    if (out.to_bytes("cp1250").empty()) std::abort();
  });
  std::printf("render only:          %8.1f MB/s  (best of 5: %.3f s)\n", mb / render,
              render);
  std::printf("write and render:     %8.1f MB/s  (best of 5: %.3f s)  %.0f records/s\n",
              mb / write, write, sections / write);
  std::printf("write ratio: writing records costs %.2fx the render alone\n",
              write / render);
  return 0;
}
