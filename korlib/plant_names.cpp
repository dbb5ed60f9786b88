/*
 * Builds the plant's device names by joining text and numbers, and takes them apart again by
 * matching prefixes and digits. The builders check neither the type nor the sign, while the
 * parsers return nothing on a mismatch. Numbers are read under two rules: node keys take bare
 * digits and saturate, legacy sections also take a sign and refuse an overflow. No state is kept
 * between calls.
 */
#include "korlib/plant_names.h"

#include <charconv>
#include <limits>

namespace korlib {

namespace {

std::string joined(std::string_view type, std::string_view kind, long long n) {
  std::string name(type);
  name += kind;
  name += std::to_string(n);
  return name;
}

// A whole number with an optional sign, all of `text`, or nothing.
std::optional<long long> whole_number(std::string_view text) {
  // from_chars reads a minus sign but no plus, so a plus is dropped first: "+2" becomes "2".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer refuses trailing text: "1x" stops at the x. An overflow sets ec and gives
  // nothing, unlike in digits_value.
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
    return std::nullopt;
  return v;
}

// The value of a run of decimal digits, saturated at the largest long long.
long long digits_value(std::string_view digits) {
  long long n = 0;
  // Both callers pass a non-empty run of digits, so overflow is the one error that can occur here.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec != std::errc())
    return std::numeric_limits<long long>::max();
  return n;
}

}  // namespace

const Material* material_named(std::string_view name) {
  for (const Material& m : kMaterials) {
    // Points into the constant table, so the result stays valid and is not to be freed.
    if (name == m.name) return &m;
  }
  return nullptr;
}

std::string silo_key(std::string_view type, long long silo) {
  return joined(type, "Silo", silo);
}

std::optional<SiloKey> parse_silo_key(std::string_view k) {
  for (std::string_view t : kSiloTypes) {
    if (!k.starts_with(t) || k.substr(t.size(), 4) != "Silo") continue;
    const std::string_view digits = k.substr(t.size() + 4);
    // A lone "0" passes but "03" does not, so a silo has a single spelling, the one silo_key
    // builds.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    return SiloKey{std::string(t), digits_value(digits)};
  }
  return std::nullopt;
}

std::string bin_key(std::string_view type, long long bin) {
  return joined(type, "Bin", bin);
}

std::string scale_key(std::string_view type, long long scale) {
  return joined(type, "Scale", scale);
}

std::optional<MaterialNodeKey> parse_material_node_key(std::string_view key) {
  for (const Material& m : kMaterials) {
    if (!key.starts_with(m.name)) continue;
    const std::string_view rest = key.substr(std::string_view(m.name).size());
    // No kind is a prefix of another, so after a bad number the remaining rounds find nothing and
    // the result is empty.
    for (std::string_view kind : {"Bin", "Silo", "Scale", "Flowmeter", "Reservoir"}) {
      if (!rest.starts_with(kind)) continue;
      const std::string_view number = rest.substr(kind.size());
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        continue;
      return MaterialNodeKey{&m, std::string(kind), digits_value(number)};
    }
  }
  return std::nullopt;
}

std::string legacy_bin_section(std::string_view type, long long bin) {
  return joined(type, "_Bin", bin);
}

std::string legacy_scale_section(std::string_view type, long long scale) {
  return joined(type, "_Scale", scale);
}

std::string legacy_silo_section(std::string_view type, long long bin, long long silo) {
  return legacy_bin_section(type, bin) + "_Silo" + std::to_string(silo);
}

bool is_legacy_silo_section(std::string_view name) {
  const auto bin = name.find("_Bin");
  // The search starts behind "_Bin", so "Aggregate_Silo3_Bin1" does not count.
  return bin != std::string_view::npos &&
         name.find("_Silo", bin + 4) != std::string_view::npos;
}

std::optional<LegacySiloSection> parse_legacy_silo_section(std::string_view name) {
  const auto first = name.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = name.find('_', first + 1);
  if (second == std::string_view::npos ||
      name.find('_', second + 1) != std::string_view::npos)
    return std::nullopt;
  // For "Aggregate_Bin2_Silo3" the underscores are at 9 and 14, so this takes 4 characters from
  // 10: "Bin2".
  const std::string_view bin_part = name.substr(first + 1, second - first - 1);
  const std::string_view silo_part = name.substr(second + 1);
  if (!bin_part.starts_with("Bin") || !silo_part.starts_with("Silo")) return std::nullopt;
  const auto bin = whole_number(bin_part.substr(3));
  const auto silo = whole_number(silo_part.substr(4));
  if (!bin || !silo) return std::nullopt;
  return LegacySiloSection{std::string(name.substr(0, first)), *bin, *silo};
}

bool names_silo(std::string_view section) {
  // The looser legacy test is used on purpose: a damaged section still counts as naming a silo.
  return is_legacy_silo_section(section) || parse_silo_key(section).has_value();
}

std::string silo_into_bin(std::string_view abbr, long long silo, long long bin) {
  return std::string(abbr) + std::to_string(silo) + "intoBin" + std::to_string(bin);
}

std::string silo_output_key(std::string_view abbr, long long silo, long long bin) {
  return "O_" + silo_into_bin(abbr, silo, bin);
}

}  // namespace korlib
