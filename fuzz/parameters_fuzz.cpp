// The parameters file reader, with and without a silo-to-bin mapping; a map
// that reads is written the way the plant tools write it, and that file must
// read again.
#include "fuzz/fuzz_support.h"
#include "korlib/comm/parameters.h"
#include "korlib/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korlib::SiloToBin mapping{
      {"Aggregate", 1, 1}, {"Aggregate", 2, 1}, {"Cement", 1, 2}, {"Water", 1, 3}};
  const auto ini = korfuzz::read_ini(data, size, "parameters.ini");
  if (!ini) return 0;
  for (const korlib::SiloToBin* m :
       {static_cast<const korlib::SiloToBin*>(nullptr), &mapping}) {
    korlib::Record d;
    std::string bytes;
    try {
      d = korlib::parameters_from_ini(*ini, "parameters.ini", m);
      bytes = korlib::parameters_to_ini(d, 1, m).to_bytes("cp1250", "rewritten.ini");
    } catch (const korlib::Error&) {
      continue;
    }
    // A file the writer made must read; an Error here escapes as a finding.
    const auto again = korlib::KorConfigParser::from_bytes(bytes, "rewritten.ini");
    korlib::parameters_from_ini(again, "rewritten.ini", m);
  }
  return 0;
}
