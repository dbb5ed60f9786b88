// The MessagePack stream reader over a plain stream.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "korlib/utils/msgpacks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(korfuzz::as_text(data, size)));
  korfuzz::drain(korlib::read_msgpacks_raw(in, "fuzz.msgpack"));
  return 0;
}
