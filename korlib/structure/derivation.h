// The structure of a legacy plant, derived from base.ini, parameters.ini and
// settings.ini in one pass of fixed order: devices and their signals, the
// material nodes, the sinks, the rewrite of bins without a discharge output,
// the parameters, the conveyers, the concrete chute and the additional
// water. What it returns is what a structure file of the same plant holds.
// Pure functions of the three files; safe from any thread.
#pragma once

#include <string>

#include "korlib/record.h"
#include "korlib/structure/nodes.h"

namespace korlib {

// The structure dictionary of the legacy plant (node key -> node record, in
// the order the steps create them). Progress goes to the process log at
// debug level, doubtful input at warning level.
//
// Each failure ends the derivation with an Error whose message names the
// file, the section and the key, and no dictionary: base.ini without
// [BinaryOutput_Signals] (a missing file among them) or [General]; a
// required count or bin setting missing or not a whole number; a signal
// value that is no whole number; a calibration or counter coefficient missing
// from settings.ini; a silo named by a discharge key or silo list that the
// plant does not have; a bin without discharge output whose sink is missing
// or (unless it feeds a lift) whose scale has no analog input; more than 10
// bins of one material; the reading errors of parameters.ini; a weighing
// conveyer without its parameters; a chute without Mixer1; a water meter
// without its counter coefficient.
//
// A sink or scale that names a missing node on a node no step looks up (a
// silo wired into a bin the material does not have) passes here and fails
// in structure_from_base_ini.
Record structure_from_base_ini_pre(const std::string& base_ini_fn,
                                   const std::string& parameters_ini_fn,
                                   const std::string& settings_ini_fn);

// The derived structure as node objects of `cls_factory`, with their sources
// (instances_from_dicts, add_sources). Throws as those and
// structure_from_base_ini_pre do.
NodeMap structure_from_base_ini(const std::string& base_ini_fn,
                                const std::string& parameters_ini_fn,
                                const std::string& settings_ini_fn,
                                const ClsFactory& cls_factory);

}  // namespace korlib
