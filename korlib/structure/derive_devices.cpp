/*
 * Builds the first device nodes of a structure out of a LegacyPlant. derive_devices calls the
 * helpers in a fixed order; they look signals up by keys that mostly carry a device number, and
 * store them through sig_value under named fields. Analog inputs also bring their offset and
 * coefficient. Counted devices share one loop, which takes its limit from [Structure] and calls a
 * maker for each number. The plant is only read and no state outlives a call, so `stru` is the
 * sole thing the steps have in common.
 */
#include "korlib/structure/derive_devices.h"

#include <spdlog/spdlog.h>

#include "korlib/error.h"

namespace korlib {

namespace {

// The test is for presence, not for value: a configured 0 stays 0, and only an absent number
// becomes null.
Record opt_number(const std::optional<std::int64_t>& v) {
  return v ? Record(*v) : Record();
}

// An analog input with its calibration, each none when there is no input.
struct AnalogInput {
  Signal sig;
  Record offset;
  Record coefficient;
};

AnalogInput analog_input(const LegacyPlant& plant, const std::string& key) {
  AnalogInput in{plant.ai(key), Record(), Record()};
  if (in.sig) {
    // Looked up only for an input that exists, since a missing calibration throws and an unused
    // input needs none.
    const auto [offset, coefficient] = get_ai_offset_coeff(plant.settings(), *in.sig);
    in.offset = offset;
    in.coefficient = coefficient;
  }
  return in;
}

void add_general(const LegacyPlant& plant, Record& stru) {
  // Tested before anything is written, so a failure here leaves no General node behind.
  if (!plant.base().has_section("General")) {
    throw Error(ErrorKind::kNotFound, plant.base_fn() + ": [General] is missing");
  }
  Record& node = stru["General"] = Record::object();
  node["_type"] = "General";
  node["sig_pc"] = sig_value(plant.di("I_PC"));
  const auto name = plant.base().get("General", "Application", std::nullopt);
  node["__plant_name"] = name ? Record(*name) : Record();
  // Mixers name this node as their sink. It is added after the last use of `node`: if the object
  // stores its members in a vector, adding a key may move them and leave such a reference
  // dangling.
  stru["Final"] = {{"_type", "Final"}};
}

void add_other(const LegacyPlant& plant, Record& stru) {
  Record& node = stru["Other"] = Record::object();
  node["_type"] = "Other";
  node["sig_powering_off"] = sig_value(plant.di("I_PoweringOff"));
  node["sig_other_malfunction"] = sig_value(plant.di("I_OtherMalfunction"));
  const auto [fuse_ok, fuse_not_ok] = sig_to_pos_and_neg(plant.di("I_CnvFuseOK"));
  node["sig_cnv_fuse_ok"] = sig_value(fuse_ok);
  node["sig_cnv_fuse_not_ok"] = sig_value(fuse_not_ok);
  const auto [freepath, freepath_inv] = sig_to_pos_and_neg(plant.di("I_FreePath"));
  // Unlike the fuse pair above, which is written in any case, each of these two fields is left out
  // when its sense has no signal.
  if (freepath_inv) node["sig_freepath_inv"] = *freepath_inv;
  if (freepath) node["sig_freepath"] = *freepath;
}

Record mixer(const LegacyPlant& plant, const std::string& i) {
  // Neither input carries the mixer's number: every mixer gets both.
  const AnalogInput consistency = analog_input(plant, "Consistency");
  const AnalogInput moisture = analog_input(plant, "Moisture_Probe_Mixer");
  // Gathers whichever inputs exist, semi before opened; for mixer 1 the keys are I_Mxr1semi and
  // I_Mxr1opened. With neither, the field is still written, as an empty list.
  Record open = Record::array();
  for (const char* suffix : {"semi", "opened"}) {
    if (auto sig = plant.di("I_Mxr" + i + suffix)) open.push_back(*sig);
  }
  Record m = Record::object();
  m["_type"] = "Mixer";
  m["sig_start"] = sig_value(plant.do_("O_Mxr" + i + "on"));
  m["sig_stop"] = sig_value(plant.do_("O_Mxr" + i + "off"));
  m["sig_open"] = sig_value(plant.do_("O_Mxr" + i + "open"));
  m["sig_close"] = sig_value(plant.do_("O_Mxr" + i + "close"));
  m["sig_is_running"] = sig_value(plant.di("I_Mxr" + i + "on"));
  m["sigs_is_open"] = std::move(open);
  m["sig_is_closed"] = sig_value(plant.di("I_Mxr" + i + "closed"));
  m["sig_is_cover_open"] = sig_value(plant.di("I_Mxr" + i + "coverOpened"));
  m["sig_lubricate"] = sig_value(plant.do_("O_Mxr" + i + "lubricating"));
  // The key has no mixer number, so all mixers share this one output.
  m["sig_exhaust"] = sig_value(plant.do_("O_Exhaust"));
  m["sig_consistency"] = sig_value(consistency.sig);
  m["consistency_coefficient"] = consistency.coefficient;
  m["consistency_offset"] = consistency.offset;
  m["sig_moisture"] = sig_value(moisture.sig);
  m["moisture_coefficient"] = moisture.coefficient;
  m["moisture_offset"] = moisture.offset;
  m["sink"] = "Final";
  m["consistency_is_decimal"] = opt_number(plant.number("ConsistencyIsDecimal"));
  m["continuing_closing_of_bay"] = opt_number(plant.number("ContinuingClosingOfBay"));
  m["hydraulic_bay"] = opt_number(plant.number("HydraulicBay"));
  const Signal shake_off = plant.do_("O_FilterShakeOff");
  const Signal diffuser = plant.do_("O_OpenDiffuser");
  // The list holds one signal at most: the diffuser wins when both outputs exist, and the
  // shake-off counts only when it is alone. With neither, the field is absent.
  if (diffuser || shake_off)
    m["sigs_filter_clean"] = Record::array({diffuser ? *diffuser : *shake_off});
  return m;
}

Record lift(const LegacyPlant& plant, const std::string& i) {
  Record l = Record::object();
  l["_type"] = "Lift";
  l["sig_go_up"] = sig_value(plant.do_("O_Lft" + i + "up"));
  l["sig_go_down"] = sig_value(plant.do_("O_Lft" + i + "down"));
  l["sig_go_wait"] = sig_value(plant.do_("O_Lft" + i + "wait"));
  l["sig_vibrator"] = sig_value(plant.do_("O_Lft" + i + "vibration"));
  l["sig_is_down"] = sig_value(plant.di("I_Lft" + i + "bottom"));
  l["sig_is_waiting"] = sig_value(plant.di("I_Lft" + i + "wait"));
  l["sig_is_up"] = sig_value(plant.di("I_Lft" + i + "top"));
  l["sig_is_total"] = sig_value(plant.di("I_Lft" + i + "total"));
  const auto [rope_loose, rope_not_loose] =
      sig_to_pos_and_neg(plant.di("I_Lft" + i + "rope"));
  l["sig_is_rope_loose"] = sig_value(rope_loose);
  l["sig_is_not_rope_loose"] = sig_value(rope_not_loose);
  // zoneOK is on while the door is shut: its plain sense is "not open".
  const auto [zone_ok, zone_not_ok] =
      sig_to_pos_and_neg(plant.di("I_Lft" + i + "zoneOK"));
  l["sig_is_door_open"] = sig_value(zone_not_ok);
  l["sig_is_not_door_open"] = sig_value(zone_ok);
  const auto [fuse_ok, fuse_not_ok] =
      sig_to_pos_and_neg(plant.di("I_Lft" + i + "fuseOK"));
  l["sig_is_fuse_ok"] = sig_value(fuse_ok);
  l["sig_is_not_fuse_ok"] = sig_value(fuse_not_ok);
  // One plant-wide setting, copied into each lift; null when it is not given.
  l["wait_with_top"] = opt_number(plant.number("WaitWithTop"));
  l["sink"] = "Mixer1";
  return l;
}

Record conveyer(const LegacyPlant& plant, const std::string& i) {
  Record c = Record::object();
  c["_type"] = "Conveyer";
  c["sig_start"] = sig_value(plant.do_("O_Cnv" + i + "AGGon"));
  c["sig_stop"] = sig_value(plant.do_("O_Cnv" + i + "AGGoff"));
  c["sig_is_running"] = sig_value(plant.di("I_Cnv" + i + "AGGon"));
  c["sig_is_empty"] = sig_value(plant.di("I_Cnv" + i + "AGGempty"));
  // A starting value. For Conveyer1, derive_conveyer_settings replaces it when the parameters have
  // a Miscellaneous section.
  c["length_sec"] = 5;
  return c;
}

// Nodes <prefix><i> for i from 1 to [Structure] `count_key`.
template <typename Make>
void add_counted(const LegacyPlant& plant, Record& stru, const char* count_key,
                 const char* what, const std::string& prefix, Make make) {
  // Numbering starts at 1: a count of 2 with prefix Lift gives Lift1 and Lift2, and a count of 0
  // adds nothing.
  const std::int64_t count = plant.required_count("Structure", count_key);
  spdlog::debug("creating {} {}", count, what);
  for (std::int64_t i = 1; i <= count; ++i) {
    // The right side is evaluated first, so a maker that throws leaves no empty node under the new
    // key.
    stru[prefix + std::to_string(i)] = make(plant, std::to_string(i));
  }
}

void add_probes(const LegacyPlant& plant, Record& stru) {
  const char* count_key = "MoistureProbes";
  auto count = plant.base().getint("Aggregate", count_key, std::nullopt);
  if (!count) {
    spdlog::warn(
        "MoistureProbes not found, probably running old version of control. trying "
        "HumidityProbes");
    count_key = "HumidityProbes";
    count = plant.required_int("Aggregate", count_key);
  }
  // `count_key` was switched together with the count, so the check is given the name of the entry
  // the number really came from.
  plant.checked_count("Aggregate", count_key, *count);
  spdlog::debug("creating {} moisture probes", *count);
  for (std::int64_t i = 1; i <= *count; ++i) {
    const std::string n = std::to_string(i);
    std::string key = "Moisture_Probe" + n;
    // The older name is tried for each probe on its own, whichever count entry was found, so one
    // plant may mix both names.
    if (!plant.ai(key)) {
      spdlog::warn(
          "Moisture_Probe{} not found, probably running old version of control. trying "
          "Humidity_Probe{}",
          i, i);
      key = "Humidity_Probe" + n;
    }
    // Read before the node is created, so a missing calibration throws without leaving a bare
    // probe.
    const AnalogInput in = analog_input(plant, key);
    Record& probe = stru["MoistureProbe" + n] = Record::object();
    probe["_type"] = "MoistureProbe";
    if (!in.sig) {
      spdlog::warn(
          "MoistureProbe{} has no input (Moisture_Probe{} or Humidity_Probe{}), "
          "created without a signal",
          i, i, i);
      continue;
    }
    probe["sig"] = *in.sig;
    probe["offset"] = in.offset;
    probe["coefficient"] = in.coefficient;
  }
  // Thermometers have no count entry: numbers 1 to 20 are tried and gaps skipped. Inputs 1 and 3
  // give Thermometer1 and Thermometer3, keeping the numbers by which silos refer to them.
  for (int i = 1; i <= 20; ++i) {
    const AnalogInput in = analog_input(plant, "Thermometer" + std::to_string(i));
    if (!in.sig) continue;
    spdlog::debug("creating thermometer {}", i);
    stru["Thermometer" + std::to_string(i)] = {{"_type", "Thermometer"},
                                               {"sig", *in.sig},
                                               {"offset", in.offset},
                                               {"coefficient", in.coefficient}};
  }
}

}  // namespace

void derive_devices(const LegacyPlant& plant, Record& stru) {
  add_general(plant, stru);
  add_other(plant, stru);
  add_counted(plant, stru, "Mixers", "mixers", "Mixer", mixer);
  add_counted(plant, stru, "Lifts", "lifts", "Lift", lift);
  add_counted(plant, stru, "Conveyers", "conveyers", "Conveyer", conveyer);
  add_counted(plant, stru, "Reservoirs", "reservoirs", "AggregateReservoir",
              [](const LegacyPlant& p, const std::string& i) {
                // The type is Bin although the key says AggregateReservoir, so from_legacy_params
                // later picks the Bin rows for it.
                return Record{
                    {"_type", "Bin"},
                    {"sig_open", sig_value(p.do_("O_Rsv" + i + "AGGopen"))},
                    {"sig_is_closed", sig_value(p.di("I_Rsv" + i + "AGGclosed"))}};
              });
  // Horn and semaphore have no count either: the node exists only if its output does.
  if (const Signal horn = plant.do_("O_Horn")) {
    spdlog::debug("creating horn");
    stru["TruckChangeHorn"] = {{"_type", "Horn"}, {"sig_out", *horn}};
  }
  if (const Signal semaphore = plant.do_("O_Semaphore")) {
    spdlog::debug("creating semaphore");
    stru["Semaphore1"] = {{"_type", "Semaphore"}, {"sig_green", *semaphore}};
  }
  add_probes(plant, stru);
}

}  // namespace korlib
