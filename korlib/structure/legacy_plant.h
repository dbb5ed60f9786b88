// The legacy plant description a structure derivation reads: base.ini,
// settings.ini and the path of parameters.ini, with the readers its steps
// share (signals, counts, calibrations), whose errors name file, section and
// key. A LegacyPlant is read once and then only read: safe to share const.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "korlib/ini.h"
#include "korlib/plant_names.h"
#include "korlib/record.h"
#include "korlib/silo_to_bin.h"
#include "korlib/structure/signals.h"

namespace korlib {

// (offset, coefficient) of the analog input `sig` (IORSH_AI_03) from
// settings.ini: the whole number Offset<n> of [AnalogInput_Offsets] and the
// real number Coefficient<n> of [AnalogInput_Coefficients], n the input's
// number without leading zeros. Throws Error naming the file, the section
// and the key when either is missing or not a number of its kind, and
// (kInvalidArgument) when `sig` is not an analog input name.
std::pair<std::int64_t, double> get_ai_offset_coeff(const KorConfigParser& settings_ini,
                                                    const std::string& sig);

// The real number Counter<n> of [Counter_Coefficients] in settings.ini for
// the pulse input `sig` (IORSH_DI_017, also negated): n is the input's whole
// number modulo 8 (017 gives Counter1, 117 gives Counter5).
// Throws as get_ai_offset_coeff.
double get_counter_coeff(const KorConfigParser& settings_ini, const std::string& sig);

class LegacyPlant {
 public:
  // Reads base.ini and settings.ini (a missing file reads as empty) and the
  // silo-to-bin mapping of base.ini. Throws Error (kNotFound) when base.ini
  // has no [BinaryOutput_Signals] (a missing file among them); INI read
  // errors pass through.
  LegacyPlant(std::string base_ini_fn, std::string parameters_ini_fn,
              std::string settings_ini_fn);

  const std::string& base_fn() const { return base_fn_; }
  const std::string& parameters_fn() const { return parameters_fn_; }
  const std::string& settings_fn() const { return settings_fn_; }
  const KorConfigParser& base() const { return base_; }
  const KorConfigParser& settings() const { return settings_; }
  const SiloToBin& mapping() const { return mapping_; }

  // Signals of base.ini: DI on [BinaryInput_Signals], DO on
  // [BinaryOutput_Signals], AI on [AnalogInput_Signals]. Throw as the
  // signal readers do.
  Signal di(const std::string& key) const;
  Signal do_(const std::string& key) const;
  Signal ai(const std::string& key) const;

  // The whole number of `key` in base.ini [General], or nothing when it is
  // missing or not a whole number.
  std::optional<std::int64_t> number(const std::string& key) const;
  // A whole number `key` of base.ini section `section` that must be there:
  // throws Error (kNotFound) naming file, section and key when the section or
  // key is missing, (kParse) when the value is not a whole number.
  std::int64_t required_int(const std::string& section, const std::string& key) const;

  // More devices of one kind than any plant has: a count above it is a
  // damaged file, refused before the derivation makes that many nodes.
  static constexpr std::int64_t kMaxCount = 1000;
  // `value`, the count `key` of `section`, when it is from 0 to kMaxCount;
  // throws Error (kInvalidArgument) naming file, section and key otherwise.
  std::int64_t checked_count(const std::string& section, const std::string& key,
                             std::int64_t value) const;
  // required_int, then checked_count.
  std::int64_t required_count(const std::string& section, const std::string& key) const;

  // "base.ini: [section] key", for error messages.
  std::string where(const std::string& section, const std::string& key) const;
  // "parameters.ini: [Aggregate_Bin1_Silo3] key": the section of
  // parameters.ini that gives `node` its values, as the file names it (both
  // forms, "[Aggregate_Bin1] or [AggregateBin1]", when the file has neither).
  // Reads parameters.ini; throws its reading errors.
  std::string parameters_where(const std::string& node, const std::string& key) const;

 private:
  std::string base_fn_;
  std::string parameters_fn_;
  std::string settings_fn_;
  KorConfigParser base_;
  KorConfigParser settings_;
  SiloToBin mapping_;
};

// The value `v` of a node field as a Record: a signal or none.
inline Record sig_value(const Signal& v) { return v ? Record(*v) : Record(); }

}  // namespace korlib
