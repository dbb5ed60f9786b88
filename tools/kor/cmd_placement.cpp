// `kor mapping`, `kor placement` and `kor materials`: what dosel reads of a
// plant, for the plant engineer to check before an operator sees it.
//   kor mapping --base-ini F | --structure-hjson F   [[type, silo, bin], ...]
//   kor placement F [--base-ini F | --structure-hjson F]   silo key -> record
//   kor materials F   section -> {name, name_long, subtype}
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korlib/comm/materials.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/plant_names.h"
#include "korlib/silo_to_bin.h"
#include "korlib/structure/structure_file.h"
#include "tools/kor/commands.h"
#include "tools/kor/input_files.h"

namespace kor {
namespace {

struct LayoutOptions {
  std::string base_ini;
  std::string structure_hjson;
};

void add_layout_options(CLI::App* cmd, LayoutOptions& o) {
  auto* base = cmd->add_option("--base-ini", o.base_ini, "the legacy plant layout");
  auto* stru =
      cmd->add_option("--structure-hjson", o.structure_hjson, "the structure file");
  base->excludes(stru);
}

// The mapping of whichever layout file was given, or nothing.
std::optional<korlib::SiloToBin> mapping_of(const LayoutOptions& o) {
  if (!o.base_ini.empty()) {
    // The library reads a missing base.ini as one without outputs.
    require_readable_file(o.base_ini);
    return korlib::load_silo_to_bin_mapping(o.base_ini);
  }
  if (!o.structure_hjson.empty()) {
    return korlib::silo_to_bin_from_structure(
        korlib::structure_from_structure_hjson_pre(o.structure_hjson));
  }
  return std::nullopt;
}

// dosel reads a missing placement file or catalogue as empty; a plant
// engineer who names one wants to hear that it is not there.
const std::string& existing(const std::string& path) {
  require_readable_file(path);
  return path;
}

// The catalogue of `path`, refused when the file is a placement file (whose
// silo sections would pass for materials) or holds no material at all.
korlib::Record catalogue(const std::string& path) {
  const korlib::KorConfigParser ini(existing(path));
  for (const auto& section : ini.sections()) {
    if (korlib::names_silo(section)) {
      throw korlib::Error(korlib::ErrorKind::kInvalidArgument,
                          path + ": [" + section +
                              "] is a silo's section: a placement file, not a material "
                              "catalogue");
    }
  }
  korlib::Record materials = korlib::materials_from_ini(ini, path);
  if (materials.empty()) {
    throw korlib::Error(korlib::ErrorKind::kNotFound,
                        path + ": no material sections: not a material catalogue");
  }
  return materials;
}

// The placement table of `path`, refused when the file has sections but
// none of a silo (a catalogue or another INI file given by mistake).
korlib::Record placement_table(const std::string& path,
                               const korlib::SiloToBin* mapping) {
  const korlib::KorConfigParser ini(existing(path));
  require_placement_sections(ini, path);
  return korlib::placements_from_ini(ini, path, mapping);
}

}  // namespace

void add_placement_commands(CLI::App& app) {
  auto layout = std::make_shared<LayoutOptions>();
  CLI::App* mapping = app.add_subcommand(
      "mapping", "print the silo-to-bin mapping as a list of [material type, silo, bin]");
  add_layout_options(mapping, *layout);
  mapping->callback([layout] {
    const auto m = mapping_of(*layout);
    if (!m) {
      throw korlib::Error(korlib::ErrorKind::kInvalidArgument,
                          "mapping needs --base-ini or --structure-hjson");
    }
    print_json(m->to_record());
  });

  auto placement_file = std::make_shared<std::string>();
  auto placement_layout = std::make_shared<LayoutOptions>();
  CLI::App* placement = app.add_subcommand(
      "placement",
      "print a placement file's table; with a layout, its legacy sections count");
  placement->add_option("file", *placement_file, "the placement file (placemnt.ini)")
      ->required();
  add_layout_options(placement, *placement_layout);
  placement->callback([placement_file, placement_layout] {
    const auto m = mapping_of(*placement_layout);
    print_json(placement_table(*placement_file, m ? &*m : nullptr));
  });

  auto materials_file = std::make_shared<std::string>();
  CLI::App* materials = app.add_subcommand("materials", "print a material catalogue");
  materials->add_option("file", *materials_file, "the catalogue (material.ini)")
      ->required();
  materials->callback([materials_file] { print_json(catalogue(*materials_file)); });
}

}  // namespace kor
