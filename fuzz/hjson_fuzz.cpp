// The Hjson reader (structure file, settings written by hand).
#include "fuzz/fuzz_support.h"
#include "korlib/utils/hjson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)korlib::parse_hjson(korfuzz::as_text(data, size), "fuzz.hjson");
  } catch (const korlib::Error&) {
  }
  return 0;
}
