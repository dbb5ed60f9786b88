// The legacy process parameters (parameters.ini) in a derived structure:
// the table that turns a device kind's parameters.ini keys into structure
// fields, its translation and merge, and the conveyer settings that come
// from parameters (the weighing conveyer and the first conveyer). The table
// is constant; the functions are pure and safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "korlib/record.h"
#include "korlib/structure/legacy_plant.h"

namespace korlib {

// One row: the structure field and the parameters.ini key it comes from.
struct ParamRow {
  std::string_view field;
  std::string_view key;
};

// Node kind (Mixer, LiftedMixer, Lift, Scale, Flowmeter, Bin, SBMBin, Silo,
// FlowSilo) -> its rows in order. Other kinds have none.
const std::map<std::string, std::vector<ParamRow>, std::less<>>& legacy_params_map();

// Node key -> new fields: for each node in order, the rows of its parameter
// kind (_params_from_type when set and not empty, else _type) whose key the
// parameters map holds, with a value that is not null, under its parameter
// node (_params_from_k when set and not empty, else the node's key). Nodes
// that get no field are left out. Never throws for well-formed records.
Record from_legacy_params(const Record& stru, const Record& params);

// The translation with each node's _moisture_probe_number and
// _thermometer_number taken out and, when not zero, moisture_probe
// "MoistureProbe<n>" and thermometer "Thermometer<n>" appended. Throws Error
// (kParse) naming the node and the parameters.ini key when a number is not
// whole (2.5).
Record _fill_probes(Record translation);

// Step of the derivation: reads parameters.ini (with the plant's silo-to-bin
// mapping), merges the translated fields into `stru` (existing fields keep
// their position, new ones follow in translation order) and turns each
// mixer's _lubrication_interval_hours into lubrication_interval seconds.
// Returns the parameters map for the later steps. Throws the reading errors
// of parameters_from_ini_f, and Error (kParse) naming the file, the section
// as the file names it and the key for a probe number that is not whole.
Record apply_legacy_params(const LegacyPlant& plant, Record& stru);

// The conveyer steps: AggregateBin1 becomes a weighing conveyer when base.ini
// [General] WeighingConveyer is not zero (its length from the silos'
// time_distance_to_conveyer_end, at least 5 s, or from its scale's
// parameters); Conveyer1 gets its malfunction input and, when parameters.ini
// has [Miscellaneous], length_sec and autostop_timeout from it (null for a
// missing or empty key). Without [Miscellaneous], Conveyer1 keeps its
// length_sec of 5 s and gets no autostop_timeout: a plant whose file lacks
// the section keeps working defaults rather than nulls.
// Throws Error naming file, section and key when the weighing conveyer lacks
// Capacity, Filling_Delay or Close_Delay, or its scale's parameter section
// lacks Check_Duration_Emptying_Weighing_Conveyer or
// Delay_After_Stop_Of_Weighing_Conveyer, and when a signal value is bad.
void derive_conveyer_settings(const LegacyPlant& plant, Record& stru,
                              const Record& params);

}  // namespace korlib
