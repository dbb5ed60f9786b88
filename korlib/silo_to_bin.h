// The silo-to-bin mapping: which silos the plant has, by material type and
// number, and the weighing bin each discharges into. Built once at start-up
// from base.ini or the structure file and read-only afterwards, so a const
// mapping may be read from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korlib/record.h"

namespace korlib {

class KorConfigParser;

struct SiloBin {
  std::string type;  // Aggregate, Cement, Water or Admixture
  int silo = 0;
  int bin = 0;
  bool operator==(const SiloBin&) const = default;
};

// (material type, silo number) to bin number, in insertion order, each key
// once. The order is the order of the fill data and the desktop buttons.
class SiloToBin {
 public:
  SiloToBin() = default;
  SiloToBin(std::initializer_list<SiloBin> entries);

  // Maps (type, silo) to bin; an existing entry keeps its position.
  void set(const std::string& type, int silo, int bin);
  std::optional<int> bin(const std::string& type, int silo) const;
  bool contains(const std::string& type, int silo) const {
    return bin(type, silo).has_value();
  }

  const std::vector<SiloBin>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  bool operator==(const SiloToBin&) const = default;

  // [[type, silo, bin], ...] in order.
  Record to_record() const;

 private:
  std::vector<SiloBin> entries_;
};

// The mapping from base.ini: for Aggregate (AGG), Cement (CEM), Water (WTR)
// and Admixture (ADM), silos 1..9 and bins 1..9, the key "O_<abbr><silo>
// intoBin<bin>" of [BinaryOutput_Signals] connects the silo to the bin unless
// it is missing or its value is "x" or "255" (an empty value is connected).
// The highest connected bin wins; the silo keeps its first position. Throws
// Error (kNotFound) naming the file when the section is missing, which
// includes a file that does not exist; INI errors pass through.
SiloToBin load_silo_to_bin_mapping(const std::string& base_ini_fn);
// The same from base.ini already read into `ini` (`base_ini_fn` names it in
// the error).
SiloToBin load_silo_to_bin_mapping(const KorConfigParser& ini,
                                   const std::string& base_ini_fn);

}  // namespace korlib
