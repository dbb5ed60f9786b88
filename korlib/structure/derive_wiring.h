// Wiring a derived legacy structure: where reservoirs, conveyers and bins
// discharge (sink), and the rewrite of bins that have no discharge output of
// their own: a lift below such a bin takes over its scale, any other such
// bin becomes a flowmeter. Pure functions; safe from any thread for
// different dictionaries.
#pragma once

#include "korlib/record.h"
#include "korlib/structure/legacy_plant.h"

namespace korlib {

// Sets the sinks: reservoirs into Mixer1; conveyers into Lift1, else
// AggregateReservoir1, else Mixer1; aggregate bins into Conveyer1, else
// Lift1, else Mixer1; admixture bins by their _target (W1: WaterBin1, W2:
// WaterBin2, else Mixer1), which is then removed; other bins into Mixer1.
// Each decision is logged at debug level. Never throws.
void derive_sinks(Record& stru);

// Bins (reservoirs included) without sig_open:
//  - one that discharges into a lift hands its scale to the lift and is
//    removed; whatever discharged into it now discharges into the lift;
//  - any other is replaced by <key with Bin -> Flowmeter>, appended at the
//    end, which reads the bin's scale (sig_accum, offset, coefficient, and
//    its parameters through _params_from_k and _params_from_type Scale) and
//    resets through IORSH_DO_999; the bin and its scale are removed and
//    whatever discharged into the bin discharges into the flowmeter.
// Throws Error naming the base.ini key of the missing output when such a bin
// discharges into a node the plant does not have, or (second case) has no
// scale or a scale without an analog input; `stru` may be partly rewritten
// then.
void rewire_bins_without_discharge(const LegacyPlant& plant, Record& stru);

}  // namespace korlib
