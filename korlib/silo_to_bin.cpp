/*
 * Keeps the silo-to-bin pairs in a plain list searched from the front, and fills it from base.ini.
 * The loader given only a path parses the file and hands over to the other one, which asks for
 * each possible key in turn rather than walking the section, so the entry order comes from the
 * loops and not from the file.
 */
#include "korlib/silo_to_bin.h"

#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/plant_names.h"

namespace korlib {

SiloToBin::SiloToBin(std::initializer_list<SiloBin> entries) {
  for (const auto& e : entries) set(e.type, e.silo, e.bin);
}

void SiloToBin::set(const std::string& type, int silo, int bin) {
  for (auto& e : entries_) {
    if (e.type == type && e.silo == silo) {
      // Overwriting in place while the loader counts bins upwards is what lets the highest bin
      // win: bins 1 and 3 connected leave 3.
      e.bin = bin;
      return;
    }
  }
  entries_.push_back({type, silo, bin});
}

std::optional<int> SiloToBin::bin(const std::string& type, int silo) const {
  for (const auto& e : entries_) {
    if (e.type == type && e.silo == silo) return e.bin;
  }
  return std::nullopt;
}

Record SiloToBin::to_record() const {
  Record out = Record::array();
  for (const auto& e : entries_) out.push_back(Record::array({e.type, e.silo, e.bin}));
  return out;
}

SiloToBin load_silo_to_bin_mapping(const std::string& base_ini_fn) {
  return load_silo_to_bin_mapping(KorConfigParser(base_ini_fn), base_ini_fn);
}

SiloToBin load_silo_to_bin_mapping(const KorConfigParser& ini,
                                   const std::string& base_ini_fn) {
  const std::string section = "BinaryOutput_Signals";
  if (!ini.has_section(section)) {
    throw Error(ErrorKind::kNotFound,
                base_ini_fn + ": no section [" + section + "] (silo outputs)");
  }
  SiloToBin mapping;
  for (const char* type : kSiloTypes) {
    // Each name in kSiloTypes must be known to material_named, as the result is used unchecked.
    const char* abbr = material_named(type)->abbr;
    for (int silo = 1; silo <= 9; ++silo) {
      for (int bin = 1; bin <= 9; ++bin) {
        const auto value =
            ini.get(section, silo_output_key(abbr, silo, bin), std::nullopt);
        if (!value || *value == "x" || *value == "255") continue;
        mapping.set(type, silo, bin);
      }
    }
  }
  return mapping;
}

}  // namespace korlib
