// Runs a fuzz target as a plain program over its seed corpus, so that the
// normal test run keeps every target building and passing without libFuzzer.
// Each seed file (directories are walked) is run as it is, cut short at a few
// points and with a few bytes changed: truncated and damaged input is what
// plant files meet after a power cut.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

void run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  korfuzz::quiet_log();
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    if (fs::is_directory(arg)) {
      for (const auto& e : fs::recursive_directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else if (fs::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "no seed file or folder %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no seed files\n");
    return 2;
  }
  std::size_t inputs = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string seed(std::istreambuf_iterator<char>(in), {});
    run(seed);
    ++inputs;
    constexpr std::size_t kCuts = 8;
    for (std::size_t k = 1; k < kCuts && seed.size() > 1; ++k) {
      run(seed.substr(0, seed.size() * k / kCuts));
      std::string damaged = seed;
      damaged[seed.size() * k / kCuts] ^= static_cast<char>(0x80 >> (k % 8));
      run(damaged);
      inputs += 2;
    }
  }
  std::printf("%zu inputs from %zu seed files ran clean\n", inputs, files.size());
  return 0;
}
