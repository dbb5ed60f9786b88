// The first steps of deriving a legacy plant's structure: the plant-wide
// nodes (General, Final, Other), mixers, lifts, conveyers, aggregate
// reservoirs, horn, semaphore, moisture probes and thermometers, each with
// its signals and calibrations. Pure functions over a LegacyPlant; safe from
// any thread for different dictionaries.
#pragma once

#include "korlib/record.h"
#include "korlib/structure/legacy_plant.h"

namespace korlib {

// Appends to `stru`, in this order: General, Final, Other, Mixer<i>, Lift<i>,
// Conveyer<i>, AggregateReservoir<i>, TruckChangeHorn, Semaphore1,
// MoistureProbe<i>, Thermometer<i>, with the fields in the order the plant's
// programs expect them. Logs the counts at debug level.
//
// A moisture probe counted by [Aggregate] MoistureProbes (or HumidityProbes)
// whose input is neither Moisture_Probe<i> nor Humidity_Probe<i> is still
// created, like a scale without an input, with only its _type and a
// warning: silos keep naming it by number and the engineer sees the gap.
//
// Throws Error naming file, section and key when base.ini lacks [General],
// a required count (Mixers, Lifts, Conveyers, Reservoirs of [Structure];
// HumidityProbes of [Aggregate] when MoistureProbes is not given) is missing
// or not a whole number, a signal value is not a whole number, or
// settings.ini lacks the calibration of an analog input in use. `stru` may
// hold part of the nodes then.
void derive_devices(const LegacyPlant& plant, Record& stru);

}  // namespace korlib
