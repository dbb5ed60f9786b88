// The subcommands of `kor`. Each add_* function registers one subcommand on
// the application; its callback prints its result (one JSON value, the file
// asked for, or a report) to standard output and throws korlib::Error on
// failure, which main turns into one line on standard error and status 1.
// Log records go to standard error, never into the result.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/kor/output.h"

namespace kor {

// `kor ini [--rewrite] FILE`
void add_ini_command(CLI::App& app);
// `kor hjson FILE`
void add_hjson_command(CLI::App& app);
// `kor mapping`, `kor placement FILE`, `kor materials FILE`
void add_placement_commands(CLI::App& app);
// `kor records [--since T] [--till T] [--save OUT.jsons] FILE...`
void add_records_command(CLI::App& app);
// `kor comm FILE [--kind K [--section S]]`, `kor comm --write ...`
void add_comm_command(CLI::App& app);
// `kor locate`
void add_locate_command(CLI::App& app);
// `kor structure ...`
void add_structure_command(CLI::App& app);
// `kor signals ...`
void add_signals_command(CLI::App& app);
// `kor parameters FILE [--base-ini B]`, `kor parameters --write ...`
void add_parameters_command(CLI::App& app);
// `kor migrate --base-ini B --parameters-ini P --settings-ini S
// [--placement-ini F] --out FILE [--json] [--force]`
void add_migrate_command(CLI::App& app);
// `kor operators add NAME | remove NAME | list [--operators-ini F]`
void add_operators_command(CLI::App& app);

}  // namespace kor
