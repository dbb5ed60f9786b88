// `kor parameters F [--base-ini B]`: the parameters file F as the parameters
// map (node key -> parameter -> value); with base.ini, legacy silo sections
// count only under the silo's bin. `kor parameters --write F [--base-ini B]`:
// writes the parameters map given as JSON on standard input to F (both
// section forms, the change counter raised by one), replacing F in one step,
// and prints {"written": F}.
#include <memory>
#include <optional>
#include <string>

#include "korlib/comm/parameters.h"
#include "korlib/error.h"
#include "korlib/silo_to_bin.h"
#include "tools/kor/commands.h"
#include "tools/kor/input_files.h"

namespace kor {

namespace {

struct ParametersOptions {
  std::string file;
  std::string base_ini;
  bool write = false;
};

void run_parameters(const ParametersOptions& o) {
  std::optional<korlib::SiloToBin> mapping;
  if (!o.base_ini.empty()) mapping = korlib::load_silo_to_bin_mapping(o.base_ini);
  const korlib::SiloToBin* m = mapping ? &*mapping : nullptr;
  if (!o.write) {
    require_readable_file(o.file);
    print_json(korlib::parameters_from_ini_f(o.file, m));
    return;
  }
  korlib::parameters_to_ini_f(read_json_stdin(), o.file, m);
  print_written(o.file);
}

}  // namespace

void add_parameters_command(CLI::App& app) {
  auto o = std::make_shared<ParametersOptions>();
  CLI::App* cmd = app.add_subcommand(
      "parameters",
      "Print a parameters.ini as JSON, or write one from JSON on standard input");
  cmd->add_option("FILE", o->file, "the parameters file")->required();
  cmd->add_option("--base-ini", o->base_ini,
                  "the plant's base.ini (silo-to-bin mapping)");
  cmd->add_flag("--write", o->write, "write FILE from the JSON map on standard input");
  cmd->callback([o] { run_parameters(*o); });
}

}  // namespace kor
