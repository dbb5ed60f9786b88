// `kor hjson F`: prints an Hjson file (such as the plant's structure file)
// as one JSON value, members in file order.
#include <memory>
#include <string>

#include "korlib/utils/hjson.h"
#include "tools/kor/commands.h"

namespace kor {

void add_hjson_command(CLI::App& app) {
  auto path = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("hjson", "print an Hjson file as one JSON value");
  cmd->add_option("file", *path, "the Hjson file (UTF-8)")->required();
  cmd->callback([path] { print_json(korlib::read_hjson_file(*path)); });
}

}  // namespace kor
