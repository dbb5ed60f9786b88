/*
 * Loads the plant structure and turns its silo nodes into a mapping from silo to bin. A node key
 * carries its meaning in its text, so one parser splits both a silo's own key and the key its sink
 * names into a material prefix and a trailing index. The reader checks only that the top level is
 * an object; the shape of a node is checked where the mapping is built.
 */
#include "korlib/structure/structure_file.h"

#include "korlib/error.h"
#include "korlib/utils/hjson.h"

namespace korlib {

Record structure_from_structure_hjson_pre(const std::string& fn) {
  Record stru = read_hjson_file(fn);
  if (!stru.is_object()) {
    throw Error(ErrorKind::kParse, fn + ": the structure file holds no object of nodes");
  }
  return stru;
}

std::pair<std::optional<std::string>, std::optional<int>> get_material_type_and_index(
    std::string_view s) {
  std::pair<std::optional<std::string>, std::optional<int>> out;
  for (std::string_view t : {"Water", "Cement", "Admixture", "Aggregate"}) {
    if (s.substr(0, t.size()) == t) {
      out.first = std::string(t);
      break;
    }
  }
  // Counting down lets two-digit endings win: "AggregateSilo12" matches 12 before 2 is tried,
  // while "AggregateSilo05" ends in no two-digit candidate and gives 5.
  for (int i = 99; i >= 0; --i) {
    const std::string digits = std::to_string(i);
    if (s.size() >= digits.size() && s.substr(s.size() - digits.size()) == digits) {
      out.second = i;
      break;
    }
  }
  return out;
}

SiloToBin silo_to_bin_from_structure(const Record& stru) {
  SiloToBin mapping;
  for (const auto& [key, node] : stru.items()) {
    if (!node.is_object()) continue;
    const auto type = node.find("_type");
    if (type == node.end() || !type->is_string()) continue;
    const auto& t = type->get_ref<const std::string&>();
    if (t != "Silo" && t != "FlowSilo") continue;

    const auto [material, index] = get_material_type_and_index(key);
    if (!material) {
      throw Error(ErrorKind::kParse, "structure node " + key + " of type " + t +
                                         " names no material type (Water, Cement, "
                                         "Admixture or Aggregate)");
    }
    if (!index) continue;
    const auto sink = node.find("sink");
    if (sink == node.end() || sink->is_null()) continue;
    if (!sink->is_string()) {
      throw Error(ErrorKind::kParse, "structure node " + key + ": sink is not a node key");
    }
    // The sink's material is ignored, so AggregateSilo3 with the sink Mixer1 maps to 1.
    const auto bin = get_material_type_and_index(sink->get_ref<const std::string&>()).second;
    if (!bin) continue;
    mapping.set(*material, *index, *bin);
  }
  return mapping;
}

}  // namespace korlib
