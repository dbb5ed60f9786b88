// The plant structure file (structure.hjson): one node per member, in file
// order, each an object of fields. This module reads it without checking or
// completing it, and derives the silo-to-bin mapping from the silo nodes.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace korlib {

// The structure dictionary of the file `fn`, read as UTF-8 Hjson. Throws
// Error naming the file when it is missing, not UTF-8, not Hjson, or its top
// level is not an object.
Record structure_from_structure_hjson_pre(const std::string& fn);

// The material type (Water, Cement, Admixture or Aggregate, the one `s`
// begins with) and the index (the first of 99, 98, ... 0 whose decimal text
// ends `s`) of a node key; either may be missing.
std::pair<std::optional<std::string>, std::optional<int>> get_material_type_and_index(
    std::string_view s);

// The mapping from the nodes of type Silo or FlowSilo, in dictionary order:
// (material, index of the key) to the index of the node's sink. Silos without
// an index, without a sink or whose sink has no index are skipped; a later
// node of the same silo replaces the bin and keeps the position. Throws
// Error (kParse) for a silo node whose key begins with no material type.
SiloToBin silo_to_bin_from_structure(const Record& stru);

}  // namespace korlib
