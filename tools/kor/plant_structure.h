// The structure a legacy plant moves to, as `kor structure` and `kor
// migrate` take it: derived from the three legacy files and checked, so that
// no file a plant is switched over on holds a link to a node it lacks.
#pragma once

#include <array>
#include <string>

#include <CLI/CLI.hpp>

#include "korlib/record.h"

namespace kor {

struct LegacyFiles {
  std::string base_ini;
  std::string parameters_ini;
  std::string settings_ini;
};

// Registers --base-ini, --parameters-ini and --settings-ini on `cmd`, filling
// `files` (which must outlive the parse); returns the three options in this
// order for the caller's rules (required, needs, excludes).
std::array<CLI::Option*, 3> add_legacy_options(CLI::App* cmd, LegacyFiles& files);

// The derived structure dictionary. Throws korlib::Error naming the file
// when one of the three cannot be read (the library would read it as
// empty), the derivation's errors, and the error of
// korlib::check_derived_structure naming each broken link with the legacy
// file, section and key it came from.
korlib::Record derive_checked_structure(const LegacyFiles& files);

}  // namespace kor
