/*
 * Registers the options for a plant's three legacy files and derives its structure from them,
 * handing it out only once it is checked.
 */
#include "tools/kor/plant_structure.h"

#include "korlib/structure/derivation.h"
#include "korlib/structure/legacy_plant.h"
#include "korlib/structure/structure_check.h"
#include "tools/kor/input_files.h"

namespace kor {

std::array<CLI::Option*, 3> add_legacy_options(CLI::App* cmd, LegacyFiles& files) {
  return {
      cmd->add_option("--base-ini", files.base_ini, "the plant's base.ini"),
      cmd->add_option("--parameters-ini", files.parameters_ini,
                      "the plant's parameters.ini"),
      cmd->add_option("--settings-ini", files.settings_ini, "the plant's settings.ini")};
}

korlib::Record derive_checked_structure(const LegacyFiles& files) {
  // Runs before the derivation, so that an unreadable file stops the work instead of passing for
  // an empty one.
  for (const auto* fn : {&files.base_ini, &files.parameters_ini, &files.settings_ini}) {
    require_readable_file(*fn);
  }
  korlib::Record stru = korlib::structure_from_base_ini_pre(
      files.base_ini, files.parameters_ini, files.settings_ini);
  const korlib::LegacyPlant plant(files.base_ini, files.parameters_ini,
                                  files.settings_ini);
  // Throws on a broken link, so the return below is reached only with a structure that passed.
  korlib::check_derived_structure(plant, stru);
  return stru;
}

}  // namespace kor
