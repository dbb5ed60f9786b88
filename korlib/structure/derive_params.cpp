/*
 * Translates legacy parameters into node fields, merges them into the structure and then settles
 * the conveyers' timings. Row tables, chosen by node type, pair each field with its parameter key.
 * Probe numbers and lubrication hours travel under underscore names until they are turned into
 * node names and seconds. apply_legacy_params has to run before derive_conveyer_settings, which
 * reads capacities, delays and silo distances from the merged nodes and also needs the raw
 * parameters that the first call returns.
 */
#include "korlib/structure/derive_params.h"

#include <cmath>

#include <spdlog/spdlog.h>

#include "korlib/comm/parameters.h"
#include "korlib/error.h"
#include "korlib/utils/helpers.h"

namespace korlib {

namespace {

using Rows = std::vector<ParamRow>;

// One table serves two node types: every row goes to Mixer, and the flagged ones go to LiftedMixer
// as well.
struct MixerRow {
  ParamRow row;
  bool lifted_mixer;  // shared by LiftedMixer
};

// Mind the consistency pair: the empty value comes from Consistency_Maximum and the full one from
// Consistency_Minimum. Matching them the other way round would swap the two ends.
const MixerRow kMixerRows[] = {
    {{"volume", "Volume"}, true},
    {{"consistency_empty", "Consistency_Maximum"}, true},
    {{"consistency_full", "Consistency_Minimum"}, true},
    {{"autostop_timeout", "Idle_Duration"}, true},
    {{"horn_duration", "Horn_Duration"}, true},
    {{"semaphore_duration", "Semaphore_Duration"}, true},
    {{"horn_and_semaphore_delay", "HornAndSemaphoreDelay"}, false},
    {{"start_impulse_duration", "Pulse_Duration"}, true},
    {{"vibration", "Vibration"}, true},
    {{"vibration_duration", "Vibration_Duration"}, true},
    {{"first_pour_confirm", "FirstPour_Confirm"}, true},
    {{"additional_opening_duration_in_last_batch",
      "Additional_Mixer_Opening_Duration_In_Last_Batch"},
     false},
    {{"lubrication_automatic", "Lubricating_Automatic"}, false},
    {{"lubrication_duration", "Lubricating_Duration"}, false},
    {{"_lubrication_interval_hours", "Lubricating_Interval"}, false},
    {{"lubrication_pulse_max", "Lubricating_Pulse_Max"}, false},
    {{"filter_clean_delay", "Diffuser_Open_Delay"}, false},
    {{"filter_clean_duration", "Diffuser_Open_Duration"}, false},
    {{"automatic_reduction_return", "AutomaticReductionReturn"}, false},
    {{"maintenance_interval_hours", "Maintenance_Interval"}, false},
};

const Rows kLiftRows = {
    {"vibrate_after", "Vibration_Start_Delay"},
    {"check_run_duration", "Check_Run_Duration"},
    {"coming_down_delay", "Coming_Down_Delay"},
    {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
    {"start_delay", "Start_Delay"},
    {"start_delay_of_first_batch", "Start_Delay_Of_First_Batch"},
    {"maintenance_interval_strokes", "Lift_Maintenance_Interval"},
};

const Rows kScaleRows = {
    {"range", "Range"},
    {"steadying_duration", "Quiet_Duration"},
    {"empty_threshold", "Tolerance_Zero"},
    {"tolerance", "Tolerance"},
};

const Rows kBinRows = {
    {"capacity", "Capacity"},
    {"flush_weight", "Flush_Weight"},
    {"flush_duration", "Flush_Duration"},
    {"filling_delay", "Filling_Delay"},
    {"close_delay", "Close_Delay"},
    {"addition_order", "Addition_Order"},
    {"vibration_amount", "Vibration_Amount"},
};

// Some of these fields are input for later steps: _fill_probes replaces the two underscore
// numbers, and morph_into_weighing_conveyer searches the silos for the largest
// time_distance_to_conveyer_end.
const Rows kSiloRows = {
    {"humidity_theoretical", "Humidity_Theoretical"},
    {"_moisture_probe_number", "HumidityProbe_Number"},
    {"temperature", "Temperature"},
    {"_thermometer_number", "Thermometer_Number"},
    {"density_current", "Density_Current"},
    {"density_average", "Density_Average"},
    {"time_distance_to_conveyer_end", "TimeDistanceToConveyerEnd"},
    {"measure_increment_volume_delay", "MeasureIncrement_Volume_Delay"},
    {"fine_dosing_threshold", "Batch_Fine"},
    {"vibration_automatic", "Vibration_Automatic"},
    {"vibrate_after", "Vibration_Start_Delay"},
    {"aeration_automatic", "Ripple_Automatic"},
    {"aerate_after", "Ripple_Start_Delay"},
    {"automatic_pour_retries", "AutomaticPourRetries"},
};

// The result follows the order of `rows`, not of `fields`. A name that matches no row is passed
// over silently, so a misspelt field simply goes missing from the type's table.
Rows only(const Rows& rows, std::initializer_list<std::string_view> fields) {
  Rows out;
  for (const ParamRow& r : rows) {
    for (std::string_view f : fields) {
      if (r.field == f) out.push_back(r);
    }
  }
  return out;
}

// LiftedMixer gets the flagged mixer rows followed by two of the lift's. Changing a field name in
// a base table also means changing it in the `only` lists that pick it.
std::map<std::string, Rows, std::less<>> make_params_map() {
  Rows mixer, lifted_mixer;
  for (const MixerRow& r : kMixerRows) {
    mixer.push_back(r.row);
    if (r.lifted_mixer) lifted_mixer.push_back(r.row);
  }
  for (const ParamRow& r :
       only(kLiftRows, {"check_run_duration", "wait_in_waiting_duration"})) {
    lifted_mixer.push_back(r);
  }
  return {
      {"Mixer", mixer},
      {"LiftedMixer", lifted_mixer},
      {"Lift", kLiftRows},
      {"Scale", kScaleRows},
      {"Flowmeter", only(kScaleRows, {"range", "steadying_duration", "empty_threshold"})},
      {"Bin", kBinRows},
      {"SBMBin", only(kBinRows, {"capacity", "filling_delay", "close_delay"})},
      {"Silo", kSiloRows},
      {"FlowSilo", kSiloRows},
  };
}

// A text field that is set and not empty, else `fallback`.
std::string set_text(const Record& node, const char* field, const std::string& fallback) {
  // A value that is not text counts as unset, so null or a number gives the fallback instead of a
  // type error.
  const auto it = node.find(field);
  if (it == node.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return fallback;
  }
  return it->get<std::string>();
}

// Takes `field` out of `fields` and appends `out_field` = prefix + number
// unless the number is zero.
void fill_probe(Record& fields, const std::string& node, const char* field,
                const char* key, const char* out_field, const char* prefix) {
  const auto it = fields.find(field);
  if (it == fields.end()) return;
  // A copy, because the erase below destroys the element `it` points to, and the number is still
  // needed for the test and the message.
  const Record number = *it;
  fields.erase(field);
  // Text such as "3" is not converted: it is refused just like 2.5.
  const double v = number.is_number() ? number.get<double>() : NAN;
  if (!number.is_number() || v != std::trunc(v)) {
    throw Error(ErrorKind::kParse, "[" + node + "] " + key + ": '" + str2(number) +
                                       "' is not a whole number");
  }
  // The cast drops the decimals, so 3 and 3.0 both give MoistureProbe3. For 0 no field is added,
  // and since the raw number is already erased, the silo ends up with no probe reference.
  if (v != 0) fields[out_field] = prefix + std::to_string(static_cast<long long>(v));
}

// The number as a real number, or null.
Record real_or_null(const Record& v) {
  // An integer is widened, 5 to 5.0; text and null both give null.
  return v.is_number() ? Record(v.get<double>()) : Record();
}

}  // namespace

// Built once, on the first call, from the row tables above. Those are filled at program start, so
// a static initialiser in another source file could call this too early and fix an empty table for
// good.
const std::map<std::string, std::vector<ParamRow>, std::less<>>& legacy_params_map() {
  static const auto map = make_params_map();
  return map;
}

Record from_legacy_params(const Record& stru, const Record& params) {
  const auto& table = legacy_params_map();
  Record out = Record::object();
  for (const auto& [key, node] : stru.items()) {
    if (!node.is_object()) continue;
    // A node can borrow parameters: _params_from_type replaces its _type when choosing the rows,
    // and _params_from_k replaces its key when choosing the section. The result is still stored
    // under the node's own key.
    const auto rows =
        table.find(set_text(node, "_params_from_type", set_text(node, "_type", "")));
    if (rows == table.end()) continue;
    const auto from = params.find(set_text(node, "_params_from_k", key));
    if (from == params.end() || !from->is_object()) continue;
    Record fields = Record::object();
    for (const ParamRow& row : rows->second) {
      const auto v = from->find(row.key);
      // A null parameter counts as not given and is left out, so it takes no part in the later
      // merge.
      if (v != from->end() && !v->is_null()) fields[std::string(row.field)] = *v;
    }
    if (!fields.empty()) out[key] = std::move(fields);
  }
  return out;
}

// Works on its own copy and returns it. The erasing and adding happen inside `fields`, not in the
// object being looped over, so the iteration stays valid.
Record _fill_probes(Record translation) {
  for (auto& [node, fields] : translation.items()) {
    fill_probe(fields, node, "_moisture_probe_number", "HumidityProbe_Number",
               "moisture_probe", "MoistureProbe");
    fill_probe(fields, node, "_thermometer_number", "Thermometer_Number", "thermometer",
               "Thermometer");
  }
  return translation;
}

namespace {

// The probe numbers of the translation must be whole; the error names the
// section of the file they stand in.
void check_probe_numbers(const LegacyPlant& plant, const Record& stru,
                         const Record& translation) {
  for (const auto& [key, fields] : translation.items()) {
    for (const auto& [field, param] :
         {std::pair{"_moisture_probe_number", "HumidityProbe_Number"},
          std::pair{"_thermometer_number", "Thermometer_Number"}}) {
      const auto it = fields.find(field);
      if (it == fields.end()) continue;
      // The same test as in fill_probe, made earlier because only here is the plant at hand to
      // name the file. Keep the two in step.
      const double v = it->is_number() ? it->get<double>() : NAN;
      if (it->is_number() && v == std::trunc(v)) continue;
      // stru.at finds the key because from_legacy_params takes its keys from `stru`. A node that
      // borrows a section is reported under the borrowed one.
      throw Error(
          ErrorKind::kParse,
          plant.parameters_where(set_text(stru.at(key), "_params_from_k", key), param) +
              ": '" + str2(*it) + "' is not a whole number");
    }
  }
}

}  // namespace

Record apply_legacy_params(const LegacyPlant& plant, Record& stru) {
  const Record params = parameters_from_ini_f(plant.parameters_fn(), &plant.mapping());
  Record translation = from_legacy_params(stru, params);
  // Has to come before _fill_probes, which removes the numbers checked here.
  check_probe_numbers(plant, stru, translation);
  translation = _fill_probes(std::move(translation));
  // Until this line `stru` has only been read, so an unreadable probe number leaves it unchanged.
  // An error in the loop below comes after the merge.
  stru = merge_deep(stru, translation);
  for (auto& [key, node] : stru.items()) {
    if (node.value("_type", "") != "Mixer" ||
        !node.contains("_lubrication_interval_hours")) {
      continue;
    }
    // Copied before the erase. The hours field goes in every case, so a value that is not a number
    // leaves no interval at all.
    const Record hours = node["_lubrication_interval_hours"];
    node.erase("_lubrication_interval_hours");
    if (hours.is_number_integer()) {
      std::int64_t seconds = 0;
      // Whole hours stay integers: 8 becomes 28800. The builtin returns true when the product does
      // not fit in 64 bits, which would otherwise be undefined behaviour.
      if (__builtin_mul_overflow(hours.get<std::int64_t>(), 3600, &seconds)) {
        throw Error(ErrorKind::kParse,
                    plant.parameters_where(key, "Lubricating_Interval") + ": " +
                        str2(hours) + " hours is out of range");
      }
      // Zero hours leave the field out rather than storing 0.
      if (seconds != 0) node["lubrication_interval"] = seconds;
    } else if (hours.is_number() && hours.get<double>() != 0) {
      // Fractions of an hour are kept: 1.5 becomes 5400.0.
      node["lubrication_interval"] = hours.get<double>() * 3600;
    }
  }
  // The untranslated sections go back to the caller because derive_conveyer_settings reads keys
  // that no row table carries, such as those in Miscellaneous.
  return params;
}

namespace {

void morph_into_weighing_conveyer(const LegacyPlant& plant, Record& stru) {
  spdlog::debug("morphing AggregateBin1 to weighing conveyer");
  Record length = 0.0;
  // Finds the longest distance among all nodes with "Silo" in their key, whatever the material:
  // 7.5 and 12 give 12. Silos without a number are passed over.
  for (const auto& [key, node] : stru.items()) {
    if (key.find("Silo") == std::string::npos || !node.is_object()) continue;
    const auto v = node.find("time_distance_to_conveyer_end");
    if (v != node.end() && v->is_number() && v->get<double>() > length.get<double>())
      length = *v;
  }
  spdlog::debug("max time_distance_to_conveyer_end is {}", str2(length));
  // 5 is the lower limit: 3 is raised to 5, 12 stays. With no distance given the start value 0.0
  // also ends as 5.
  if (length.get<double>() < 5) {
    spdlog::debug("length_sec too small, overriding to 5");
    length = 5;
  }
  // A copy, since the node itself is replaced at the end while its old fields are still being
  // read.
  const Record bin = stru["AggregateBin1"];
  auto required = [&](const char* field, const char* key) {
    const auto v = bin.find(field);
    if (v == bin.end() || v->is_null()) {
      throw Error(ErrorKind::kNotFound,
                  plant.parameters_where("AggregateBin1", key) +
                      " is missing (needed for the weighing conveyer, " +
                      plant.where("General", "WeighingConveyer") + ")");
    }
    return *v;
  };
  // Starts from an empty object, so bin fields not carried over below, such as flush_weight,
  // disappear with the bin.
  Record c = Record::object();
  c["_type"] = "Conveyer";
  c["sink"] = bin.value("sink", Record());
  c["scale"] = bin.value("scale", Record());
  c["sig_start"] = bin.value("sig_open", Record());
  c["length_sec"] = length;
  c["capacity"] = required("capacity", "Capacity");
  c["filling_delay"] = required("filling_delay", "Filling_Delay");
  c["close_delay"] = required("close_delay", "Close_Delay");
  c["sig_requirement"] = bin.value("sig_requirement", Record());
  c["sig_is_granted"] = bin.value("sig_is_granted", Record());
  // Null signals are left out here, whereas the fields above are stored even when null. The test
  // also makes the indexing valid, because `bin` is const and the key must exist.
  if (!bin.value("sig_close", Record()).is_null()) c["sig_stop"] = bin["sig_close"];
  if (!bin.value("sig_is_closed", Record()).is_null()) {
    c["sig_is_not_running"] = bin["sig_is_closed"];
  }
  // Replaced only now, so a missing capacity or delay throws with the bin still intact.
  stru["AggregateBin1"] = std::move(c);
}

void weighing_conveyer_from_scale(const LegacyPlant& plant, Record& conveyer,
                                  const Record& params) {
  const auto scale = conveyer.find("scale");
  // Without a scale name, or without a section for it, the length and filling delay set earlier
  // stay in force.
  if (scale == conveyer.end() || !scale->is_string() ||
      scale->get_ref<const std::string&>().empty()) {
    return;
  }
  const std::string scale_key = scale->get<std::string>();
  const auto section = params.find(scale_key);
  if (section == params.end() || !section->is_object()) return;
  auto required = [&](const char* key) {
    const auto v = section->find(key);
    if (v == section->end() || !v->is_number()) {
      throw Error(ErrorKind::kNotFound, plant.parameters_where(scale_key, key) +
                                            " needs a value (the weighing conveyer "
                                            "AggregateBin1 is weighed by " +
                                            scale_key + ")");
    }
    return v->get<double>();
  };
  // Once the scale has a section, both keys are mandatory and override the earlier values. The
  // length is the check duration less 2, so 10 gives 8.0.
  conveyer["length_sec"] = required("Check_Duration_Emptying_Weighing_Conveyer") - 2;
  conveyer["filling_delay"] = required("Delay_After_Stop_Of_Weighing_Conveyer");
}

}  // namespace

void derive_conveyer_settings(const LegacyPlant& plant, Record& stru,
                              const Record& params) {
  // A missing switch counts as 0, meaning no morphing. `contains` comes first because indexing a
  // missing key would create it.
  if (plant.base().getint("General", "WeighingConveyer", 0).value_or(0) != 0 &&
      stru.contains("AggregateBin1")) {
    morph_into_weighing_conveyer(plant, stru);
  }
  // Decides by the node's type, not by the switch, so it has to follow the morphing and also
  // covers an AggregateBin1 that already was a conveyer.
  if (stru.contains("AggregateBin1") &&
      stru["AggregateBin1"].value("_type", "") == "Conveyer") {
    Record& conveyer = stru["AggregateBin1"];
    conveyer["sig_fuse_malfunction"] = sig_value(plant.di("I_WeighingCnvMalfunction"));
    weighing_conveyer_from_scale(plant, conveyer, params);
  }
  if (stru.contains("Conveyer1")) {
    Record& conveyer = stru["Conveyer1"];
    conveyer["sig_fuse_malfunction"] = sig_value(plant.di("I_CnvMalfunction"));
    const auto misc = params.find("Miscellaneous");
    if (misc != params.end() && misc->is_object()) {
      // With a Miscellaneous section both fields are written in any case, so a missing duration
      // turns the initial length of 5 into null. Without the section the 5 stays.
      conveyer["length_sec"] =
          real_or_null(misc->value("Conveyer_Empty_Duration", Record()));
      conveyer["autostop_timeout"] =
          real_or_null(misc->value("Conveyer_Finish_Duration", Record()));
    }
  }
}

}  // namespace korlib
