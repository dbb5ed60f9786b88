// The JSON-lines reader over a stream, as recordings and the placement
// history are read.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "korlib/utils/jsons.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(korfuzz::as_text(data, size)));
  korfuzz::drain(korlib::read_jsons_raw(in, "fuzz.jsons"));
  return 0;
}
