// Speed of deriving a legacy plant's structure, against the floor it cannot
// go below: reading its three INI files with KorConfigParser. The plant is
// the largest the legacy files can describe (10 bins of every material, 20
// silos in each, every bin and silo signal set, parameters for every node).
// Prints both times per plant and their ratio; the same for reading the
// parameters file into the parameters map.
//
//   structure_bench [ROUNDS]     (default 200)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "korlib/comm/parameters.h"
#include "korlib/ini.h"
#include "korlib/silo_to_bin.h"
#include "korlib/structure/derivation.h"

namespace {

// The first name of each pair builds section and scale names such as Aggregate_Bin1 and
// Aggregate_Scale1, the second builds signal names such as O_Bin1AGGopen.
const char* const kMaterials[][2] = {
    {"Aggregate", "AGG"}, {"Admixture", "ADM"}, {"Cement", "CEM"}, {"Water", "WTR"}};
constexpr int kBins = 10;
// Must stay at 4 or more, since every bin section names silos 1 to 4 in its FastSilo and
// VibrationSilo keys.
constexpr int kSilosPerBin = 20;

// Holds the text of the three files, not their paths; main writes each one out and later prints
// its size.
struct Plant {
  std::string base, settings, parameters;
};

Plant make_plant() {
  Plant p;
  std::string di = "[BinaryInput_Signals]\nI_PC=1\n";
  std::string dout = "[BinaryOutput_Signals]\n";
  std::string ai = "[AnalogInput_Signals]\n";
  // The numbers run on across all materials, so no two signals of a kind share one. Inputs start
  // at 2 because I_PC has 1. Each bin takes 27 outputs (7 of its own and 20 for silos) and 21
  // inputs, so the 40 bins use outputs 1 to 1080 and inputs 2 to 841.
  int next_di = 2, next_do = 1, next_ai = 1;
  p.base =
      "[General]\nApplication=Bench plant\n\n[Structure]\nMixers=2\nLifts=1\n"
      "Conveyers=2\nReservoirs=0\n\n";
  p.settings = "[Counter_Coefficients]\nCounter1=0.5\n\n";
  std::string offsets = "[AnalogInput_Offsets]\n",
              coefficients = "[AnalogInput_Coefficients]\n";
  for (const auto& [material, abbr] : kMaterials) {
    const std::string m = material;
    p.base += "[" + m + "]\nScales=" + std::to_string(kBins) +
              "\nBins=" + std::to_string(kBins) +
              "\nSilos=" + std::to_string(kSilosPerBin) + "\n";
    if (m == "Aggregate") p.base += "MoistureProbes=0\n";
    p.base += "\n";
    for (int b = 1; b <= kBins; ++b) {
      const std::string n = std::to_string(b);
      p.base += "[" + m + "_Bin" + n + "]\nCorrespondingScale=" + n +
                "\nSilos=" + std::to_string(kSilosPerBin) +
                "\nFastSilo=1, 2, 3\nVibrationSilo=4\n\n";
      // The analog input number ties the base file to the settings file. Cement follows two
      // materials of ten scales each, so Cement_Scale1=21 goes with Offset21=21 and
      // Coefficient21=0.5.
      ai += m + "_Scale" + n + "=" + std::to_string(next_ai) + "\n";
      offsets +=
          "Offset" + std::to_string(next_ai) + "=" + std::to_string(next_ai) + "\n";
      coefficients += "Coefficient" + std::to_string(next_ai) + "=0.5\n";
      ++next_ai;
      for (const char* out :
           {"open", "close", "flush", "vibration", "fast", "aid", "filter"}) {
        dout += "O_Bin" + n + abbr + out + "=" + std::to_string(next_do++) + "\n";
      }
      di += "I_Bin" + n + abbr + "closed=" + std::to_string(next_di++) + "\n";
      for (int s = 1; s <= kSilosPerBin; ++s) {
        // For the first silo of the first aggregate bin this gives O_AGG1intoBin1=8, after the
        // bin's seven outputs, and I_AGG1intoBin1closed=-3, after the bin's own closed input 2.
        // Only the silo inputs carry the minus sign.
        const std::string into = std::string(abbr) + std::to_string(s) + "intoBin" + n;
        dout += "O_" + into + "=" + std::to_string(next_do++) + "\n";
        di += "I_" + into + "closed=-" + std::to_string(next_di++) + "\n";
        // One section for each of the 800 silos; with 40 bins, 40 scales and the two closing
        // sections the file has 882.
        p.parameters += "[" + m + "_Bin" + n + "_Silo" + std::to_string(s) +
                        "]\nBatch_Fine=2.5\nTemperature=20\nDensity_Current=1.6\n\n";
      }
      p.parameters += "[" + m + "_Bin" + n + "]\nCapacity=2000\nFilling_Delay=1.5\n\n";
      p.parameters += "[" + m + "_Scale" + n + "]\nRange=3000\nTolerance=0.5\n\n";
    }
  }
  p.parameters +=
      "[Mixer]\nVolume=1.5\nLubricating_Interval=24\n\n[Miscellaneous]\n"
      "Conveyer_Empty_Duration=12\n";
  // The signal sections grow side by side in the loop and are joined only here, so that each
  // header stands once with all its keys below it.
  p.base += di + "\n" + dout + "\n" + ai;
  p.settings += offsets + "\n" + coefficients;
  return p;
}

// The temporary stream closes at the end of the statement, so the text has left its buffer before
// a parser opens the file.
void write(const std::string& fn, const std::string& text) {
  std::ofstream(fn, std::ios::binary) << text;
}

// Mean wall time of one call in seconds. Needs at least one round, because the total is divided by
// the count.
template <typename F>
double per_round(int rounds, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
         rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string pattern =
      (std::filesystem::temp_directory_path() / "structure_bench_XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string, and the path may be copied
  // from it only after the call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const std::string base = (dir / "base.ini").string();
  const std::string settings = (dir / "settings.ini").string();
  const std::string parameters = (dir / "parameters.ini").string();
  const Plant plant = make_plant();
  write(base, plant.base);
  write(settings, plant.settings);
  write(parameters, plant.parameters);

  std::size_t nodes = 0;
  const double derive = per_round(rounds, [&] {
    nodes = korlib::structure_from_base_ini_pre(base, parameters, settings).size();
  });
  // The floor for the derivation: the same three files, parsed anew each round. The check uses the
  // results and stops the run if a file yields no sections, as its time would then mean nothing.
  const double read = per_round(rounds, [&] {
    const korlib::KorConfigParser b(base), s(settings), p(parameters);
    if (b.sections().empty() || s.sections().empty() || p.sections().empty())
      std::abort();
  });
  // Loaded once outside the timing, so the figure for the parameters map leaves out the reading of
  // the base file.
  const korlib::SiloToBin mapping = korlib::load_silo_to_bin_mapping(base);
  std::size_t param_nodes = 0;
  const double params = per_round(rounds, [&] {
    param_nodes = korlib::parameters_from_ini_f(parameters, &mapping).size();
  });
  const double params_read = per_round(rounds, [&] {
    const korlib::KorConfigParser p(parameters);
    if (p.sections().empty()) std::abort();
  });
  // All timed steps read from this directory, so it can go only now; the sizes printed below come
  // from the texts in memory.
  std::filesystem::remove_all(dir);

  std::printf(
      "plant: %zu nodes from %zu + %zu + %zu bytes of base, settings, parameters\n",
      nodes, plant.base.size(), plant.settings.size(), plant.parameters.size());
  std::printf("derivation:          %8.3f ms per plant\n", derive * 1e3);
  std::printf("reading the 3 files: %8.3f ms per plant\n", read * 1e3);
  // With 3 ms for deriving and 2 ms for reading this prints 1.50, meaning half as much time again
  // as the parsing alone.
  std::printf("ratio derivation / reading: %.2f\n", derive / read);
  std::printf(
      "parameters map (%zu nodes): %8.3f ms; reading the file: %8.3f ms; ratio %.2f\n",
      param_nodes, params * 1e3, params_read * 1e3, params / params_read);
  return 0;
}
