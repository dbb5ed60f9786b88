// Checks of a structure's links before a plant runs on it: every node that a
// node names (its sink, its scale, the bin it overflows to, its moisture
// probe and thermometer) must be a node of the structure, or the plant
// control meets the fault while it doses. For a structure derived from the
// legacy files each broken link is traced back to the file, section and key
// it came from. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "korlib/record.h"
#include "korlib/structure/legacy_plant.h"

namespace korlib {

// The fields of a node record that name another node.
inline constexpr const char* kLinkFields[] = {"sink", "scale", "overflows_to",
                                              "moisture_probe", "thermometer"};

// A link field whose value names no node of the structure.
struct BrokenLink {
  std::string node;
  std::string field;
  // The node key it names, or the value's JSON text when it is not a text.
  std::string target;
  bool is_key = true;  // false when the value is not a text at all
};

// The broken links of `stru` in node order, then field order of kLinkFields.
// A missing, null or empty link is no link. Records that are not objects are
// passed over (instances_from_dicts refuses them).
std::vector<BrokenLink> find_broken_links(const Record& stru);

// Where `link` of the structure that `plant` derives came from, for an
// engineer to mend: "base.ini: [Aggregate_Bin1] CorrespondingScale",
// "base.ini: [BinaryOutput_Signals] O_AGG3intoBin3", "parameters.ini:
// [Aggregate_Bin1_Silo3] HumidityProbe_Number". Throws the reading errors of
// parameters.ini.
std::string legacy_origin(const LegacyPlant& plant, const Record& stru,
                          const BrokenLink& link);

// Throws Error (kNotFound) when the structure derived from `plant` has broken
// links; the one-line message names, for each, the node, the field, the node
// it names and the legacy file, section and key it came from.
void check_derived_structure(const LegacyPlant& plant, const Record& stru);

// Throws Error (kNotFound) when the structure read from the file `fn` has
// broken links; the message names the file and, for each, the node, the
// field and the node it names.
void check_structure_file(const std::string& fn, const Record& stru);

}  // namespace korlib
