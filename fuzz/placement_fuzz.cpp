// The placement file reader, with and without a silo-to-bin mapping; a
// table that reads is written back the way a save writes it and read again.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "korlib/comm/placement.h"
#include "korlib/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korlib::SiloToBin mapping{
      {"Aggregate", 1, 1}, {"Aggregate", 2, 1}, {"Cement", 1, 2}, {"Water", 1, 3}};
  const auto ini = korfuzz::read_ini(data, size, "placemnt.ini");
  if (!ini) return 0;
  for (const korlib::SiloToBin* m :
       {static_cast<const korlib::SiloToBin*>(nullptr), &mapping}) {
    korlib::Record table;
    try {
      table = korlib::placements_from_ini(*ini, "placemnt.ini", m);
    } catch (const korlib::Error&) {
      continue;
    }
    std::string bytes;
    try {
      bytes = korlib::placements_to_ini_bytes(table, m ? *m : korlib::SiloToBin{});
    } catch (const korlib::Error&) {
      continue;  // a silo key without a number cannot be written
    }
    // The file a save writes reads back as a table that writes the same
    // file again: saving twice never changes the silos nobody touched.
    const auto again = korlib::KorConfigParser::from_bytes(bytes, "rewritten.ini");
    const korlib::Record reread = korlib::placements_from_ini(again, "rewritten.ini", m);
    if (korlib::placements_to_ini_bytes(reread, m ? *m : korlib::SiloToBin{}) != bytes)
      std::abort();
  }
  return 0;
}
