// The INI dialect read from cp1250 bytes, as every exchange and setting file
// of the plant is read. A document that reads must write back to bytes that
// read as the same document: dosel rewrites files the plant control reads.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "korlib/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ini = korfuzz::read_ini(data, size, "fuzz.ini");
  if (!ini) return 0;
  const std::string bytes = ini->to_bytes();
  const auto again = korlib::KorConfigParser::from_bytes(bytes, "rewritten.ini");
  if (again.to_bytes() != bytes) std::abort();
  return 0;
}
