// The names the plant gives its devices, built and taken apart in one place:
// node keys (AggregateSilo3, CementBin2, WaterScale1), the legacy sections of
// base.ini, parameters.ini and the placement file (Aggregate_Bin2,
// Aggregate_Scale1, Aggregate_Bin2_Silo3) and the silo outputs of base.ini
// (O_AGG3intoBin2). Pure functions over text: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korlib {

// The four materials in the order the derivation walks them, with the
// abbreviation of base.ini keys.
struct Material {
  const char* name;
  const char* abbr;
};
inline constexpr Material kMaterials[] = {
    {"Aggregate", "AGG"}, {"Admixture", "ADM"}, {"Cement", "CEM"}, {"Water", "WTR"}};

// The material types that have silos, in the order of the placement file's
// reader, the silo-to-bin mapping of base.ini and the desktop window.
inline constexpr const char* kSiloTypes[] = {"Aggregate", "Cement", "Water", "Admixture"};

// The material of `name` ("Aggregate"), or nullptr.
const Material* material_named(std::string_view name);

// A silo key: the material type (one of kSiloTypes), "Silo" and the silo
// number in decimal without leading zeros: AggregateSilo3.
struct SiloKey {
  std::string type;
  long long number = 0;  // may lie beyond every plant's silos: the caller checks
};
std::string silo_key(std::string_view type, long long silo);
// The material type and silo number of the silo key `k`, or nothing when `k`
// is not of that form (such a section of the placement file names no silo).
// A number too long for 64 bits reads as the largest long long.
std::optional<SiloKey> parse_silo_key(std::string_view k);

// Node keys of bins and scales: AggregateBin2, AggregateScale1.
std::string bin_key(std::string_view type, long long bin);
std::string scale_key(std::string_view type, long long scale);

// A node key of a material device taken apart: AggregateBin2 is (Aggregate,
// "Bin", "2"), WaterFlowmeter1 is (Water, "Flowmeter", "1"). The kinds are
// Bin, Silo, Scale, Flowmeter and Reservoir; the number is a run of digits
// (leading zeros allowed; too long for 64 bits reads as the largest long long).
struct MaterialNodeKey {
  const Material* material = nullptr;
  std::string kind;
  long long number = 0;
};
std::optional<MaterialNodeKey> parse_material_node_key(std::string_view key);

// Legacy sections: Aggregate_Bin2 (a bin in base.ini and parameters.ini),
// Aggregate_Scale1 (a scale, also its analog input key in base.ini),
// Aggregate_Bin2_Silo3 (silo 3 under the bin it discharges into, in
// parameters.ini and the placement file).
std::string legacy_bin_section(std::string_view type, long long bin);
std::string legacy_scale_section(std::string_view type, long long scale);
std::string legacy_silo_section(std::string_view type, long long bin, long long silo);

// Whether `name` is meant as a legacy silo section: "_Bin" and, after it,
// "_Silo". Such a section that parse_legacy_silo_section refuses is damaged.
bool is_legacy_silo_section(std::string_view name);

// A legacy silo section taken apart: three parts at the underscores, the
// second "Bin" and the third "Silo" each followed by a whole number (a sign
// is read, so "-1" gives -1 for the caller's range check). The type is the
// first part as written. Nothing when `name` is not of that form.
struct LegacySiloSection {
  std::string type;
  long long bin = 0;
  long long silo = 0;
};
std::optional<LegacySiloSection> parse_legacy_silo_section(std::string_view name);

// Whether a section of the placement file or parameters.ini stands for a
// silo: a silo key or a legacy silo section (a damaged one included). Other
// sections (a note, [General]) name no silo.
bool names_silo(std::string_view section);

// The base.ini key of the output that opens silo `silo` of the material with
// abbreviation `abbr` into bin `bin`: O_AGG3intoBin2 ([BinaryOutput_Signals]).
// Its closed input is "I_" + silo_into_bin(...) + "closed".
std::string silo_into_bin(std::string_view abbr, long long silo, long long bin);
std::string silo_output_key(std::string_view abbr, long long silo, long long bin);

}  // namespace korlib
