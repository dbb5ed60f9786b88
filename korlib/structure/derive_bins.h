// Deriving the material nodes of a legacy plant: per material (Aggregate,
// Admixture, Cement, Water) its scales, bins and silos, then the discharge
// wiring of silos into bins and the bins' signals. Pure functions over a
// LegacyPlant; safe from any thread for different dictionaries.
#pragma once

#include "korlib/record.h"
#include "korlib/structure/legacy_plant.h"

namespace korlib {

// Appends <Material>Scale<i>, <Material>Bin<i> and <Material>Silo<i> per
// material, then wires silos into bins: a silo whose output
// O_<ABBR><s>intoBin<b> is connected gets its signals and sink
// <Material>Bin<b> (the highest bin wins), and each existing bin b (1 to 10)
// gets its signals, the filter, the fast-dosing output of the silos listed
// in FastSilo (all of the bin's silos when that is not given) and the flow
// aid of the silos in VibrationSilo and AerationSilo.
//
// A material with more than 10 bins is refused: bins above 10 have no
// signals in base.ini, and the later steps would take each of them for a
// bin without a discharge output and replace it.
//
// Throws Error naming file, section and key when [<Material>] Scales or
// Bins, [<Material>_Bin<i>] CorrespondingScale or Silos is missing or not a
// whole number, a scale's calibration is missing from settings.ini, a
// signal value is not a whole number, a silo list item is not a whole number,
// or a discharge key or silo list names a silo that does not exist. `stru`
// may hold part of the nodes then.
void derive_material_nodes(const LegacyPlant& plant, Record& stru);

}  // namespace korlib
