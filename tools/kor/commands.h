// The subcommands of `kor`. Each add_* function registers one subcommand on
// the application; its callback prints one JSON value (or the file asked
// for) to standard output and throws korlib::Error on failure, which main
// turns into one line on standard error and status 1.
#pragma once

#include <CLI/CLI.hpp>

#include "korlib/record.h"

namespace kor {

void add_ini_command(CLI::App& app);

// Writes `value` as one line in the JSON-lines text form to standard output.
void print_json(const korlib::Record& value);

void add_hjson_command(CLI::App& app);
void add_structure_command(CLI::App& app);
void add_signals_command(CLI::App& app);
void add_parameters_command(CLI::App& app);

}  // namespace kor
