/*
 * Finds link fields that name no node of a structure and reports them together in one error.
 * find_broken_links does the search for both checks. check_structure_file then names just the file
 * and the links, while check_derived_structure adds, for each link, the legacy key it came from
 * (legacy_origin) and, where it applies, why the target is gone (removal_note). When no link is
 * broken, both checks return without building a message.
 */
#include "korlib/structure/structure_check.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "korlib/error.h"
#include "korlib/plant_names.h"
#include "korlib/utils/json_text.h"

namespace korlib {

namespace {

// An absent field and one that is not a text both give an empty string, so callers need only one
// test.
std::string text_field(const Record& node, const char* field) {
  const auto it = node.find(field);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Why a derived node is missing, where the derivation itself removed it: the
// scale of a bin that a flowmeter stands in for goes with the bin.
std::string removal_note(const Record& stru, const BrokenLink& link) {
  if (link.field != "scale") return {};
  for (const auto& [key, node] : stru.items()) {
    if (node.is_object() && text_field(node, "_params_from_k") == link.target) {
      return "; " + link.target + " was removed with the bin that " + key +
             " stands in for";
    }
  }
  return {};
}

std::string describe(const BrokenLink& link) {
  // Here the target is JSON text and not a key, so a bin with the number 3 as its scale reads
  // "scale 3 is not a node key".
  if (!link.is_key)
    return link.node + ": " + link.field + " " + link.target + " is not a node key";
  return link.node + ": " + link.field + " " + link.target +
         " is not a node of the plant";
}

}  // namespace

std::vector<BrokenLink> find_broken_links(const Record& stru) {
  std::vector<BrokenLink> broken;
  if (!stru.is_object()) return broken;
  for (const auto& [key, node] : stru.items()) {
    if (!node.is_object()) continue;
    for (const char* field : kLinkFields) {
      const auto it = node.find(field);
      if (it == node.end() || it->is_null()) continue;
      // Such a value can never be a key, so it is recorded as JSON text with is_key false. The
      // `continue` keeps it from get_ref below, which needs a text.
      if (!it->is_string()) {
        broken.push_back({key, field, to_json_text(*it), false});
        continue;
      }
      const auto& target = it->get_ref<const std::string&>();
      // An empty target counts as unlinked. The entry made here leaves is_key at its default,
      // true.
      if (!target.empty() && !stru.contains(target))
        broken.push_back({key, field, target});
    }
  }
  return broken;
}

// The cases run from the special to the general, and a link that fits none falls through to the
// base file as a whole. Keys that do not parse as material nodes are allowed, hence the tests of
// `node` and `target` before use.
std::string legacy_origin(const LegacyPlant& plant, const Record& stru,
                          const BrokenLink& link) {
  const auto node = parse_material_node_key(link.node);
  const auto target = parse_material_node_key(link.target);
  if (link.field == "sink") {
    if (node && node->kind == "Flowmeter") {
      // A flowmeter takes over the sink of the bin it stands in for.
      BrokenLink of_bin = link;
      // Only the node changes; field and target stay. The second pass then treats the link as the
      // bin's own, so a sink such as a WaterBin is traced to the Target key of that bin's section.
      of_bin.node = bin_key(node->material->name, node->number);
      return legacy_origin(plant, stru, of_bin);
    }
    // The output key holds one material and two numbers, as in O_AGG3intoBin3 for silo 3 and bin
    // 3, so it can describe only a silo and a bin of the same material.
    if (node && node->kind == "Silo" && target && target->kind == "Bin" &&
        target->material == node->material) {
      return plant.where(
          "BinaryOutput_Signals",
          silo_output_key(node->material->abbr, node->number, target->number));
    }
    if (node && node->kind == "Bin" && link.target.starts_with("WaterBin")) {
      return plant.where(legacy_bin_section(node->material->name, node->number),
                         "Target");
    }
    // Tested last among the sinks and without looking at the node, so it also serves nodes whose
    // key did not parse.
    if (link.target == "Mixer1") return plant.where("Structure", "Mixers");
  }
  // Only bins have these two keys in a section of their own; a scale link of another kind of node
  // goes on to the last line.
  if ((link.field == "scale" || link.field == "overflows_to") && node &&
      node->kind == "Bin") {
    return plant.where(legacy_bin_section(node->material->name, node->number),
                       link.field == "scale" ? "CorrespondingScale" : "OverflowsToBin");
  }
  if (link.field == "moisture_probe" || link.field == "thermometer") {
    const auto it = stru.find(link.node);
    std::string params_node = it != stru.end() && it->is_object()
                                  ? text_field(*it, "_params_from_k")
                                  : std::string();
    // The probe numbers are read from the node given in _params_from_k when there is one,
    // otherwise from the node's own parameters.
    if (params_node.empty()) params_node = link.node;
    return plant.parameters_where(params_node, link.field == "moisture_probe"
                                                   ? "HumidityProbe_Number"
                                                   : "Thermometer_Number");
  }
  // Links the derivation makes by its own rules (a lift that took over the
  // scale of a bin without discharge output) come from base.ini as a whole.
  return plant.base_fn();
}

void check_derived_structure(const LegacyPlant& plant, const Record& stru) {
  // All broken links are gathered before the throw, so one run shows every one of them.
  const std::vector<BrokenLink> broken = find_broken_links(stru);
  if (broken.empty()) return;
  std::string message = "the derived structure has broken links: ";
  for (std::size_t i = 0; i < broken.size(); ++i) {
    if (i) message += "; ";
    // legacy_origin may itself throw while it reads parameters.ini, and that error then leaves
    // this function in place of the message being built.
    message += describe(broken[i]) + " (from " + legacy_origin(plant, stru, broken[i]) +
               removal_note(stru, broken[i]) + ")";
  }
  throw Error(ErrorKind::kNotFound, message);
}

void check_structure_file(const std::string& fn, const Record& stru) {
  const std::vector<BrokenLink> broken = find_broken_links(stru);
  if (broken.empty()) return;
  std::string message = fn + ": broken links: ";
  for (std::size_t i = 0; i < broken.size(); ++i) {
    if (i) message += "; ";
    // A structure file has no legacy keys behind it, so the node, field and target are all that is
    // told.
    message += describe(broken[i]);
  }
  throw Error(ErrorKind::kNotFound, message);
}

}  // namespace korlib
