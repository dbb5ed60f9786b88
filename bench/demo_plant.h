// The demo installation loaded into dosel's application state and web module
// as dosel --kor400 sets them up, for the benchmarks of dosel's routes.
// Benchmark code only.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "kordosel/rules.h"
#include "kordosel/state.h"
#include "kordosel/web.h"
#include "korlib/comm/placement.h"
#include "korlib/structure/structure_file.h"

namespace bench {

// Loads the installation below `plant` (set/, comm/, dosel/).
inline void load_plant(const std::filesystem::path& plant) {
  using namespace kordosel;
  const std::string ini = (plant / "comm" / "placemnt.ini").string();
  const std::string materials_fn = (plant / "comm" / "material.ini").string();
  std::lock_guard lock(placement_lock);
  glo.silo_to_bin =
      korlib::silo_to_bin_from_structure(korlib::structure_from_structure_hjson_pre(
          (plant / "set" / "structure.hjson").string()));
  glo.materials = load_materials(materials_fn);
  glo.placements = filter_out_wrong_placements(
      korlib::placements_from_ini_f(ini, &glo.silo_to_bin), glo.materials);
  glo.placement_ini_fn = ini;
  glo.material_ini_fn = materials_fn;
  web::page.placement_history_fn = (plant / "dosel" / "placement_history.jsons").string();
}

}  // namespace bench
