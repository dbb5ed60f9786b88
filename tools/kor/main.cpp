// kor: the plant engineer's command line over korlib.
#include <cstdio>
#include <exception>
#include <iostream>

#include "korlib/utils/json_text.h"
#include "tools/kor/commands.h"

namespace kor {

void print_json(const korlib::Record& value) {
  std::string line = korlib::to_json_text(value);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kor

int main(int argc, char** argv) {
  CLI::App app{"kor: the plant engineer's command line over korlib"};
  app.require_subcommand(1);
  kor::add_ini_command(app);
  kor::add_hjson_command(app);
  kor::add_placement_commands(app);
  kor::add_records_command(app);
  kor::add_comm_command(app);
  kor::add_locate_command(app);
  kor::add_structure_command(app);
  kor::add_signals_command(app);
  kor::add_parameters_command(app);
  if (argc > 1 && argv[1][0] != '-') {
    try {
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      std::cerr << "kor: unknown subcommand " << argv[1] << " (see kor --help)\n";
      return 1;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is asked for and answered with status 0; every other command line
    // that kor does not take is one line on standard error and status 1.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
      return app.exit(e);
    std::cerr << "kor: " << e.what() << " (see kor --help)\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kor: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
