// `kor structure --base-ini B --parameters-ini P --settings-ini S`: the
// structure a legacy plant derives to, as one JSON object, after a check
// that every node a node names is there. `kor structure --structure-hjson
// F`: the dictionary of a structure file, checked the same way. `--sources`
// adds each node's _sources; `--indent N` prints one node per block,
// indented by N (still JSON, and so a structure file as it stands).
#include <memory>
#include <string>

#include "korlib/error.h"
#include "korlib/structure/nodes.h"
#include "korlib/structure/structure_check.h"
#include "korlib/structure/structure_file.h"
#include "tools/kor/commands.h"
#include "tools/kor/plant_structure.h"

namespace kor {

namespace {

struct StructureOptions {
  LegacyFiles legacy;
  std::string structure_hjson;
  bool sources = false;
  int indent = 0;
};

void run_structure(const StructureOptions& o) {
  korlib::Record stru;
  if (!o.structure_hjson.empty()) {
    stru = korlib::structure_from_structure_hjson_pre(o.structure_hjson);
    korlib::check_structure_file(o.structure_hjson, stru);
  } else {
    if (o.legacy.base_ini.empty() || o.legacy.parameters_ini.empty() ||
        o.legacy.settings_ini.empty()) {
      throw korlib::Error(
          korlib::ErrorKind::kInvalidArgument,
          "give --structure-hjson, or all of --base-ini, --parameters-ini "
          "and --settings-ini");
    }
    stru = derive_checked_structure(o.legacy);
  }
  if (o.sources) {
    // The links are checked above; what is left to fail here is the shape of
    // a structure file's records, named with the file.
    try {
      stru = korlib::add_sources(
                 korlib::instances_from_dicts(stru, korlib::generic_cls_factory(stru)))
                 .to_dicts();
    } catch (const korlib::Error& e) {
      const std::string& fn =
          o.structure_hjson.empty() ? o.legacy.base_ini : o.structure_hjson;
      throw korlib::Error(e.kind(), fn + ": " + e.what());
    }
  }
  print_text(json_text_indented(stru, o.indent) + "\n");
}

}  // namespace

void add_structure_command(CLI::App& app) {
  auto o = std::make_shared<StructureOptions>();
  CLI::App* cmd = app.add_subcommand(
      "structure",
      "Print a plant's structure: derived from its legacy files, or read from "
      "its structure file; either is checked for links to missing nodes");
  const auto [base, parameters, settings] = add_legacy_options(cmd, o->legacy);
  parameters->needs(base);
  settings->needs(base);
  cmd->add_option("--structure-hjson", o->structure_hjson, "a structure file")
      ->excludes(base);
  cmd->add_flag("--sources", o->sources,
                "add to each node _sources: the nodes that discharge into it, then those "
                "it weighs");
  cmd->add_option("--indent", o->indent,
                  "print one node per block, indented by N blanks (default: one line)")
      ->check(CLI::Range(0, 16));
  cmd->callback([o] { run_structure(*o); });
}

}  // namespace kor
