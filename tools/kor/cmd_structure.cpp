// `kor structure --base-ini B --parameters-ini P --settings-ini S`: the
// structure a legacy plant derives to, as one JSON object; saved to a file,
// it is the plant's structure file. `kor structure --structure-hjson F`: the
// dictionary of a structure file. `--sources` adds each node's _sources.
#include <memory>
#include <string>

#include "korlib/error.h"
#include "korlib/structure/derivation.h"
#include "korlib/structure/nodes.h"
#include "korlib/structure/structure_file.h"
#include "tools/kor/commands.h"
#include "tools/kor/input_files.h"

namespace kor {

namespace {

struct StructureOptions {
  std::string base_ini;
  std::string parameters_ini;
  std::string settings_ini;
  std::string structure_hjson;
  bool sources = false;
};

void run_structure(const StructureOptions& o) {
  korlib::Record stru;
  if (!o.structure_hjson.empty()) {
    stru = korlib::structure_from_structure_hjson_pre(o.structure_hjson);
  } else {
    if (o.base_ini.empty() || o.parameters_ini.empty() || o.settings_ini.empty()) {
      throw korlib::Error(
          korlib::ErrorKind::kInvalidArgument,
          "give --structure-hjson, or all of --base-ini, --parameters-ini "
          "and --settings-ini");
    }
    for (const auto* fn : {&o.base_ini, &o.parameters_ini, &o.settings_ini}) {
      require_readable_file(*fn);
    }
    stru =
        korlib::structure_from_base_ini_pre(o.base_ini, o.parameters_ini, o.settings_ini);
  }
  if (o.sources) {
    stru = korlib::add_sources(
               korlib::instances_from_dicts(stru, korlib::generic_cls_factory(stru)))
               .to_dicts();
  }
  print_json(stru);
}

}  // namespace

void add_structure_command(CLI::App& app) {
  auto o = std::make_shared<StructureOptions>();
  CLI::App* cmd = app.add_subcommand(
      "structure",
      "Print a plant's structure: derived from its legacy files, or read from "
      "its structure file");
  auto* base = cmd->add_option("--base-ini", o->base_ini, "the plant's base.ini");
  cmd->add_option("--parameters-ini", o->parameters_ini, "the plant's parameters.ini")
      ->needs(base);
  cmd->add_option("--settings-ini", o->settings_ini, "the plant's settings.ini")
      ->needs(base);
  cmd->add_option("--structure-hjson", o->structure_hjson, "a structure file")
      ->excludes(base);
  cmd->add_flag("--sources", o->sources,
                "add to each node _sources: the nodes that discharge into it, then those "
                "it weighs");
  cmd->callback([o] { run_structure(*o); });
}

}  // namespace kor
