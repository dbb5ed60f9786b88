/*
 * Turns the three ini files of a plant into one ordered Record of nodes by handing the same
 * LegacyPlant and Record through a fixed chain of steps, so that a later step can build on nodes
 * an earlier one made. The chute and the additional water come last, on top of the finished
 * wiring. A second entry point makes node objects of that Record through a class factory and then
 * adds their sources.
 */
#include "korlib/structure/derivation.h"

#include <spdlog/spdlog.h>

#include "korlib/error.h"
#include "korlib/structure/derive_bins.h"
#include "korlib/structure/derive_devices.h"
#include "korlib/structure/derive_params.h"
#include "korlib/structure/derive_wiring.h"
#include "korlib/structure/legacy_plant.h"

namespace korlib {

namespace {

// One of the four signals is enough to make the chute; the absent ones are stored as null. The
// chute is spliced into the flow: with Mixer1 discharging into Final, the result is Mixer1 to
// Chute1 to Final.
void add_chute(const LegacyPlant& plant, Record& stru) {
  const Signal vibrator = plant.do_("O_ChuteOfConcreteVibration");
  const Signal extend = plant.do_("O_ReductionOn");
  const Signal unextend = plant.do_("O_ReductionOff");
  const Signal is_extended = plant.di("I_ReductionOn");
  if (!vibrator && !extend && !unextend && !is_extended) return;
  spdlog::debug("creating chute of concrete and plugging it after Mixer1");
  if (!stru.contains("Mixer1")) {
    throw Error(
        ErrorKind::kNotFound,
        plant.where("Structure", "Mixers") +
            ": the plant has a concrete chute (O_ChuteOfConcreteVibration, "
            "O_ReductionOn, O_ReductionOff or I_ReductionOn) but no Mixer1 to put "
            "it after");
  }
  Record& mixer = stru["Mixer1"];
  // The old sink of Mixer1 has to be copied before it is overwritten below, or the chute would
  // discharge into itself.
  stru["Chute1"] = {{"_type", "Chute"},
                    {"sig_vibrator", sig_value(vibrator)},
                    {"sig_extend", sig_value(extend)},
                    {"sig_unextend", sig_value(unextend)},
                    {"sig_is_extended", sig_value(is_extended)},
                    {"sink", mixer.value("sink", Record())}};
  stru["Mixer1"]["sink"] = "Chute1";
}

void add_additional_water(const LegacyPlant& plant, Record& stru) {
  const Signal valve = plant.do_("O_WTRadditional");
  // The valve output decides alone: a pulse input without it makes no node.
  if (!valve) return;
  spdlog::debug("additional water found");
  stru["WaterAdditionalSilo"] = {{"_type", "Silo"}, {"sig_open", *valve}};
  if (const Signal pulse = plant.di("I_WTRadditional")) {
    spdlog::debug("adding flowmeter for additional water");
    stru["WaterAdditionalFlowmeter"] = {
        {"_type", "Flowmeter"},
        {"sink", "Mixer1"},
        {"sig_pulse", *pulse},
        {"pulse_coefficient", get_counter_coeff(plant.settings(), *pulse)}};
    stru["WaterAdditionalSilo"]["sink"] = "WaterAdditionalFlowmeter";
  } else {
    spdlog::debug("additional water has no meter");
    stru["WaterAdditionalSilo"]["sink"] = "Mixer1";
  }
}

}  // namespace

Record structure_from_base_ini_pre(const std::string& base_ini_fn,
                                   const std::string& parameters_ini_fn,
                                   const std::string& settings_ini_fn) {
  const LegacyPlant plant(base_ini_fn, parameters_ini_fn, settings_ini_fn);
  Record stru = Record::object();
  derive_devices(plant, stru);
  derive_material_nodes(plant, stru);
  derive_sinks(stru);
  rewire_bins_without_discharge(plant, stru);
  // The rewrite of bins comes first, so that a node put in place of a removed one can still
  // receive parameters. The returned record is needed again for the conveyers.
  const Record params = apply_legacy_params(plant, stru);
  derive_conveyer_settings(plant, stru, params);
  add_chute(plant, stru);
  add_additional_water(plant, stru);
  return stru;
}

NodeMap structure_from_base_ini(const std::string& base_ini_fn,
                                const std::string& parameters_ini_fn,
                                const std::string& settings_ini_fn,
                                const ClsFactory& cls_factory) {
  const NodeMap objs = instances_from_dicts(
      structure_from_base_ini_pre(base_ini_fn, parameters_ini_fn, settings_ini_fn),
      cls_factory);
  // The try covers add_sources alone: its errors keep their kind and get the path of base.ini in
  // front, while errors of the calls above pass unchanged.
  try {
    return add_sources(objs);
  } catch (const Error& e) {
    // A silo wired into a bin the material does not have shows up here.
    throw Error(e.kind(), base_ini_fn + ": " + e.what());
  }
}

}  // namespace korlib
