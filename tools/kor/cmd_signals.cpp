// `kor signals --base-ini B`: the base.ini signal keys against the I/O
// signal names, both ways. `kor signals --symbolic --structure-hjson F`: the
// symbolic names (node.field) of each signal of a structure file.
#include <memory>
#include <string>

#include "korlib/error.h"
#include "korlib/structure/signals.h"
#include "korlib/structure/structure_file.h"
#include "tools/kor/commands.h"
#include "tools/kor/input_files.h"

namespace kor {

namespace {

struct SignalsOptions {
  std::string base_ini;
  std::string structure_hjson;
  bool symbolic = false;
};

// The symbolic branch comes first and never looks at base_ini; an empty path counts as not given
// in either mode.
void run_signals(const SignalsOptions& o) {
  if (o.symbolic) {
    if (o.structure_hjson.empty()) {
      throw korlib::Error(korlib::ErrorKind::kInvalidArgument,
                          "--symbolic needs --structure-hjson");
    }
    print_json(korlib::find_signal_symbolic_names(
        korlib::structure_from_structure_hjson_pre(o.structure_hjson)));
    return;
  }
  // Reached without --symbolic, so `kor signals` alone ends here; --structure-hjson alone is
  // already refused by the parser.
  if (o.base_ini.empty()) {
    throw korlib::Error(korlib::ErrorKind::kInvalidArgument,
                        "give --base-ini, or --symbolic with --structure-hjson");
  }
  require_readable_file(o.base_ini);
  auto maps = korlib::build_signal_maps(o.base_ini);
  // Both directions go under one object, so that the command still prints a single JSON value.
  korlib::Record out = korlib::Record::object();
  out["base_to_ior"] = std::move(maps.base_to_ior);
  out["ior_to_base"] = std::move(maps.ior_to_base);
  print_json(out);
}

}  // namespace

void add_signals_command(CLI::App& app) {
  // The parser fills these fields after this function has returned; the callback's copy of the
  // pointer keeps them alive until then.
  auto o = std::make_shared<SignalsOptions>();
  CLI::App* cmd = app.add_subcommand(
      "signals",
      "Print the plant's I/O signal names by base.ini key, or by structure field");
  auto* base = cmd->add_option("--base-ini", o->base_ini, "the plant's base.ini");
  auto* symbolic =
      cmd->add_flag("--symbolic", o->symbolic, "symbolic names from a structure file");
  // needs() binds one way only: --symbolic without a structure file passes the parser, which is
  // why run_signals checks for it.
  cmd->add_option("--structure-hjson", o->structure_hjson, "a structure file")
      ->needs(symbolic)
      ->excludes(base);
  cmd->callback([o] { run_signals(*o); });
}

}  // namespace kor
