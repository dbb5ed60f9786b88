/*
 * Turns an INI document into a Record of node keys with their parameters, and back. On reading,
 * parameters_node_key decides which node a section stands for and parameter_value gives each text
 * its type. On writing, calc_legacy_section supplies a second section name where there is one, and
 * the whole document is built in memory before the file is replaced. The writer tests texts with
 * the reader's own parser, so a text that cannot be read back is refused. Nothing is held between
 * calls: the change counter is read from the old file at each write.
 */
#include "korlib/comm/parameters.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <spdlog/spdlog.h>

#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/utils/helpers.h"

namespace korlib {

namespace {

// from_chars takes no leading plus, so one is stripped first: "+4" gives 4.
std::optional<std::int64_t> whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text: "12x" stops at the x and gives nothing. A number beyond
  // 64 bits sets res.ec and gives nothing either.
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

// A parameter value as the file holds it: empty, a whole number, or a real
// number with a decimal point or an exponent.
Record parameter_value(const std::string& text, const std::string& fn,
                       const std::string& section, const std::string& key) {
  if (text.empty()) return Record();
  // The spelling chooses the type, not the value: "3" becomes an integer and "3.0" a double. A
  // whole number too long for 64 bits is therefore refused, not rounded to a double.
  const bool real_form = text.find_first_of(".eE") != std::string::npos;
  if (!real_form) {
    if (const auto v = whole_number(text)) return *v;
  } else if (text.find_first_not_of("0123456789+-.eE") == std::string::npos) {
    // Finite only: 1e999 is a damaged value, not an infinite capacity.
    if (const auto v = text_to_double(text); v && std::isfinite(*v)) return *v;
  }
  // Each failed branch above falls through to here, so "abc", "1.2.3" and "1e999" get the same
  // kind of message.
  throw Error(ErrorKind::kParse,
              fn + ": [" + section + "] " + key + ": '" + text + "' is not a number");
}

// Whether `text` reads back as parameter_value reads it.
bool number_text(const std::string& text) {
  try {
    // Run only for its verdict. The empty names go into a message that is thrown away.
    parameter_value(text, {}, {}, {});
    return true;
  } catch (const Error&) {
    return false;
  }
}

// The node key of a legacy silo section, or nothing when the mapping puts the
// silo under another bin.
std::optional<std::string> legacy_silo_node_key(const std::string& section,
                                                const std::string& fn,
                                                const SiloToBin* silo_to_bin) {
  const auto legacy = parse_legacy_silo_section(section);
  if (!legacy) {
    throw Error(ErrorKind::kParse, fn + ": [" + section +
                                       "] is not a silo section of the form "
                                       "<Material>_Bin<b>_Silo<s>");
  }
  // Both numbers are checked before the cast to int below. Unchecked, silo 4294967299 would
  // typically narrow to 3 and pass for another silo.
  for (const auto& [what, n] :
       {std::pair{"bin", legacy->bin}, std::pair{"silo", legacy->silo}}) {
    if (n < 0 || n > kMaxSiloNumber) {
      throw Error(ErrorKind::kParse, fn + ": [" + section + "]: " + what + " number " +
                                         std::to_string(n) + " is out of range (0 to " +
                                         std::to_string(kMaxSiloNumber) + ")");
    }
  }
  // Without a mapping the bin is not judged: Aggregate_Bin1_Silo3 and Aggregate_Bin2_Silo3 both
  // give AggregateSilo3, and the caller lets the later one win.
  if (silo_to_bin && !silo_to_bin->empty()) {
    const auto bin = silo_to_bin->bin(legacy->type, static_cast<int>(legacy->silo));
    // A silo that the mapping does not hold is passed over too, not only one listed under another
    // bin.
    if (!bin || *bin != legacy->bin) return std::nullopt;
  }
  return silo_key(legacy->type, legacy->silo);
}

}  // namespace

std::optional<std::string> get_node_type(std::string_view k) {
  // The list order decides, not the position in the key: "MixerLift1" gives Lift.
  for (std::string_view t : {"Bin", "Scale", "Silo", "Lift", "Miscellaneous", "Mixer"}) {
    if (k.find(t) != std::string_view::npos) return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> get_material(std::string_view k) {
  return get_material_type(k);
}

std::optional<std::string> calc_legacy_section(std::string_view k,
                                               const SiloToBin* silo_to_bin) {
  const auto kind = get_node_type(k);
  if (!kind) return std::nullopt;
  // The number is dropped here, so Mixer1 and Mixer2 share [Mixer], where parameters_to_ini merges
  // their values.
  if (*kind == "Lift" || *kind == "Miscellaneous" || *kind == "Mixer") return kind;
  const auto material = get_material(k);
  const auto n = get_index(k);
  if (!material || !n) return std::nullopt;
  if (*kind == "Bin") return legacy_bin_section(*material, *n);
  if (*kind == "Scale") return legacy_scale_section(*material, *n);
  // A silo: only under the bin it discharges into.
  if (!silo_to_bin || silo_to_bin->empty()) return std::nullopt;
  // Needed before the cast to int below. get_index reads digits only and never gives a negative
  // number, so the upper bound is enough.
  if (*n > kMaxSiloNumber) return std::nullopt;  // no silo of the plant
  const auto bin = silo_to_bin->bin(*material, static_cast<int>(*n));
  if (!bin) return std::nullopt;
  return legacy_silo_section(*material, *bin, *n);
}

std::optional<std::string> parameters_node_key(const std::string& section,
                                               const std::string& fn,
                                               const SiloToBin* silo_to_bin) {
  if (section == "General") return std::nullopt;
  if (is_legacy_silo_section(section)) {
    return legacy_silo_node_key(section, fn, silo_to_bin);
  }
  // These legacy names carry no number, so their values count as those of device 1.
  if (section == "Lift" || section == "Mixer") return section + "1";
  std::string node_key;
  for (char c : section) {
    if (c != '_') node_key += c;
  }
  return node_key;
}

std::optional<std::string> parameters_section_of(const KorConfigParser& ini,
                                                 const std::string& fn,
                                                 std::string_view node_key,
                                                 const SiloToBin* silo_to_bin) {
  std::optional<std::string> found;
  for (const std::string& section : ini.sections()) {
    // The search does not stop at the first match, because in parameters_from_ini the last section
    // wins. Looking at every section also means that a malformed silo section throws even when a
    // match came before it.
    if (parameters_node_key(section, fn, silo_to_bin) == node_key) found = section;
  }
  return found;
}

Record parameters_from_ini(const KorConfigParser& ini, const std::string& fn,
                           const SiloToBin* silo_to_bin) {
  Record out = Record::object();
  for (const std::string& section : ini.sections()) {
    const auto node_key = parameters_node_key(section, fn, silo_to_bin);
    if (!node_key) continue;
    // A fresh map for each section: when [Mixer] holds two keys and a later [Mixer1] only one,
    // just that one is left under Mixer1.
    Record params = Record::object();
    for (const auto& [key, value] : ini[section].items()) {
      params[key] = parameter_value(value, fn, section, key);
    }
    out[*node_key] = std::move(params);
  }
  return out;
}

Record parameters_from_ini_f(const std::string& fn, const SiloToBin* silo_to_bin) {
  return parameters_from_ini(KorConfigParser(fn), fn, silo_to_bin);
}

KorConfigParser parameters_to_ini(const Record& d, long long changes,
                                  const SiloToBin* silo_to_bin) {
  if (!d.is_object()) {
    throw Error(ErrorKind::kInvalidArgument, "the parameters are not a map of node keys");
  }
  KorConfigParser ini;
  ini.add_section("General");
  ini.set("General", "Changes", changes);
  for (const auto& [k, params] : d.items()) {
    if (!params.is_object()) {
      throw Error(ErrorKind::kInvalidArgument,
                  "parameters of " + k + " are not a map of parameter keys");
    }
    std::vector<std::string> sections;
    // The legacy section goes in ahead of the node's own. On reading back, the later section
    // replaces the earlier one, so the values under the node key win.
    if (auto legacy = calc_legacy_section(k, silo_to_bin)) sections.push_back(*legacy);
    sections.push_back(k);
    for (const auto& section : sections) {
      // The section is there already when several lifts or mixers share it, or when key and legacy
      // name are the same, as for Miscellaneous.
      if (!ini.has_section(section)) ini.add_section(section);
      for (const auto& [key, value] : params.items()) {
        // The file holds numbers only: what the reader would refuse (1e999
        // written as inf, a text) is refused here, before the file is touched.
        const bool readable =
            value.is_null() || value.is_boolean() || value.is_number_integer() ||
            (value.is_number_float() && std::isfinite(value.get<double>())) ||
            (value.is_string() && number_text(value.get_ref<const std::string&>()));
        if (!readable) {
          throw Error(ErrorKind::kInvalidArgument,
                      "parameter " + key + " of " + k + ": " + str2(value) +
                          " is not a value parameters.ini can hold (a finite number or "
                          "null)");
        }
        try {
          ini.set(section, key, value);
        } catch (const Error& e) {
          // Whatever kind of error set gives, the caller sees kInvalidArgument with the parameter
          // and node named.
          throw Error(ErrorKind::kInvalidArgument,
                      "parameter " + key + " of " + k + ": " + e.what());
        }
      }
    }
  }
  return ini;
}

void parameters_to_ini_f(const Record& d, const std::string& fn,
                         const SiloToBin* silo_to_bin) {
  std::int64_t old = 0;
  try {
    // A throw leaves old at 0, so a damaged counter does not stop the save and the new file gets
    // Changes=1.
    old = KorConfigParser(fn).getint("General", "Changes", 0).value_or(0);
  } catch (const Error& e) {
    spdlog::warn("{}: the change counter cannot be read ({}); counting anew from 1", fn,
                 e.what());
  }
  if (old == INT64_MAX) old = 0;  // no overflow: the count starts anew
  // The document is finished before write_file starts, so a refused value throws while the old
  // file is still untouched.
  parameters_to_ini(d, old + 1, silo_to_bin).write_file(fn);
}

}  // namespace korlib
