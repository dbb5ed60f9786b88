// kor: the plant engineer's command line over korlib.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "korlib/platform/arguments.h"
#include "korlib/utils/logging.h"
#include "tools/kor/commands.h"

namespace {

// Whether the command line asks for debug records. Looked for before the
// command line is parsed, so that the log is set up before any subcommand
// runs, wherever the flag stands.
bool wants_verbose(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-v") == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** narrow_argv) {
  // Paths with Czech letters arrive whole only as UTF-8 (the file layer's
  // encoding): on Windows the narrow argv would hold the ANSI code page.
  std::vector<std::string> args = korlib::utf8_arguments(argc, narrow_argv);
  std::vector<char*> argv_utf8;
  for (auto& a : args) argv_utf8.push_back(a.data());
  argv_utf8.push_back(nullptr);
  char** argv = argv_utf8.data();
  CLI::App app{"kor: the plant engineer's command line over korlib", "kor"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", "kor " KOR_VERSION);
  bool verbose = false;  // taken by wants_verbose before the parse
  app.add_flag("-v,--verbose", verbose,
               "log debug records too (the log goes to standard error)");
  kor::add_ini_command(app);
  kor::add_hjson_command(app);
  kor::add_placement_commands(app);
  kor::add_records_command(app);
  kor::add_comm_command(app);
  kor::add_locate_command(app);
  kor::add_structure_command(app);
  kor::add_migrate_command(app);
  kor::add_signals_command(app);
  kor::add_parameters_command(app);
  kor::add_operators_command(app);
  if (argc > 1 && argv[1][0] != '-') {
    try {
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      std::cerr << "kor: unknown subcommand " << argv[1] << " (see kor --help)\n";
      return 1;
    }
  }
  try {
    // The library logs what it meets on the way (an old key name, a default
    // it assumes); those records go to standard error in the plant's log
    // layout, so that standard output carries only the result.
    korlib::logging_setup(wants_verbose(argc, argv) ? "DEBUG" : "INFO");
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are asked for and answered with status 0; every other
    // command line that kor does not take is one line on standard error and
    // status 1.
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
