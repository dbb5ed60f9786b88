/*
 * Gives the nodes of a structure their sinks, then removes the bins that have no open signal.
 * derive_sinks must have run before rewire_bins_without_discharge, since the rewrite decides by
 * the node each bin discharges into. The rewrite has two passes: first lifts take over the scales
 * of the bins above them, then flowmeters replace the other bins without an open signal. Both
 * passes walk a copied list of keys and erase nodes only after the walk, so checks made on later
 * bins still find the earlier ones.
 */
#include "korlib/structure/derive_wiring.h"

#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "korlib/error.h"

namespace korlib {

namespace {

// A node without a string _type is of no kind rather than an error, so a walk passes over it.
bool is_kind(const Record& node, std::string_view kind) {
  const auto it = node.find("_type");
  return it != node.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

// A field that is present but null counts as no signal, the same as a missing one.
bool has_signal(const Record& node, const char* field) {
  const auto it = node.find(field);
  return it != node.end() && !it->is_null();
}

// Missing, null and non-string fields all give an empty string, which the callers take as "names
// no node".
std::string text_field(const Record& node, const char* field) {
  const auto it = node.find(field);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The keys of the nodes of `kind`, as they stand when a walk starts.
std::vector<std::string> keys_of_kind(const Record& stru, std::string_view kind) {
  // The keys are copied out so that callers can add and erase nodes of the structure while they
  // loop.
  std::vector<std::string> keys;
  for (const auto& [key, node] : stru.items()) {
    if (is_kind(node, kind)) keys.push_back(key);
  }
  return keys;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. AggregateBin1 with Bin -> Flowmeter gives AggregateFlowmeter1. `from` must not
// be empty, since an empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos;
       pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The base.ini output key a bin without discharge output lacks, for errors:
// AggregateReservoir1 -> O_Rsv1AGGopen, WaterBin2 -> O_Bin2WTRopen.
std::string open_output_key(const LegacyPlant& plant, const std::string& bin) {
  for (const Material& m : kMaterials) {
    for (const char* kind : {"Bin", "Reservoir"}) {
      const std::string prefix = std::string(m.name) + kind;
      if (bin.starts_with(prefix)) {
        const std::string n = bin.substr(prefix.size());
        const std::string key =
            std::string("O_") + (kind[0] == 'B' ? "Bin" : "Rsv") + n + m.abbr + "open";
        return plant.where("BinaryOutput_Signals", key);
      }
    }
  }
  // A key that begins with no material name plus Bin or Reservoir has no output key to build, so
  // the error names the file and the node instead.
  return plant.base_fn() + ": " + bin;
}

// Whether the node that the bin discharges into is a lift; that node must
// exist (in the dictionary or among the flowmeters made so far).
bool sink_is_lift(const LegacyPlant& plant, const Record& stru, const std::string& bin,
                  const std::vector<std::pair<std::string, Record>>& pending = {}) {
  const std::string sink = text_field(stru.at(bin), "sink");
  if (const auto it = stru.find(sink); it != stru.end()) return is_kind(*it, "Lift");
  // Flowmeters made earlier in the walk are not in the structure yet, but sinks already point at
  // them. Suppose WaterBin1 was replaced first and AdmixtureBin1 now discharges into
  // WaterFlowmeter1: without this lookup that sink would be reported as missing.
  for (const auto& [key, node] : pending) {
    if (key == sink) return false;
  }
  throw Error(ErrorKind::kNotFound, open_output_key(plant, bin) + ": " + bin +
                                        " has no discharge output and discharges into " +
                                        (sink.empty() ? std::string("no node") : sink) +
                                        ", which the plant does not have");
}

// `from` must not be empty: text_field gives an empty string for a node without a sink, so such
// nodes would match and be wired to `to`.
void redirect_sinks(Record& stru, const std::string& from, const std::string& to,
                    bool log) {
  for (auto& [key, node] : stru.items()) {
    if (!node.is_object() || text_field(node, "sink") != from) continue;
    if (log) spdlog::debug("setting sink of {} from {} to {}", key, from, to);
    node["sink"] = to;
  }
}

void lifts_take_over_scales(const LegacyPlant& plant, Record& stru) {
  std::vector<std::string> taken;
  for (const std::string& bin : keys_of_kind(stru, "Bin")) {
    if (has_signal(stru[bin], "sig_open") || !sink_is_lift(plant, stru, bin)) continue;
    const std::string lift = text_field(stru[bin], "sink");
    spdlog::debug("rewiring scale from {} to {}", bin, lift);
    // A bin without a scale hands over null, so the lift's scale field is written either way.
    stru[lift]["scale"] = stru[bin].value("scale", Record());
    stru[bin]["scale"] = nullptr;
    taken.push_back(bin);
  }
  for (const std::string& bin : taken) {
    // The redirect has to come before the erase: the lift's key is read from the bin's own record,
    // and no node may keep a sink that names a removed bin.
    redirect_sinks(stru, bin, text_field(stru[bin], "sink"), true);
    spdlog::debug("removing {}", bin);
    stru.erase(bin);
  }
}

// The record of the flowmeter that stands in for `bin`, read from its scale.
Record flowmeter_for(const LegacyPlant& plant, const Record& stru,
                     const std::string& bin) {
  const Record& node = stru.at(bin);
  const std::string scale_key = text_field(node, "scale");
  if (scale_key.empty()) {
    throw Error(ErrorKind::kNotFound, open_output_key(plant, bin) + ": " + bin +
                                          " has no discharge output and no scale to "
                                          "measure what it doses");
  }
  const auto scale = stru.find(scale_key);
  // A scale that is not in the structure and one whose sig is missing or null end in the same
  // error, because the flowmeter takes its reading from that signal.
  if (scale == stru.end() || !has_signal(*scale, "sig")) {
    // The scale's analog input is keyed by its legacy section: Aggregate_Scale1.
    const auto parts = parse_material_node_key(scale_key);
    const std::string input =
        parts && parts->kind == "Scale"
            ? legacy_scale_section(parts->material->name, parts->number)
            : scale_key;
    throw Error(ErrorKind::kNotFound,
                plant.where("AnalogInput_Signals", input) + ": " + bin +
                    " has no discharge output, so its scale " + scale_key +
                    " needs an analog input to stand in as a flowmeter");
  }
  Record fm = Record::object();
  fm["_type"] = "Flowmeter";
  // This is the sink as it stands now. When that node is itself replaced later in the walk,
  // flowmeters_stand_in moves the sink on.
  fm["sink"] = node.value("sink", Record());
  fm["sig_accum"] = (*scale)["sig"];
  fm["offset"] = scale->value("offset", Record());
  fm["coefficient"] = scale->value("coefficient", Record());
  // The scale node is deleted afterwards, but its parameters are still wanted: these two fields
  // make from_legacy_params read the Scale rows under the scale's key.
  fm["_params_from_k"] = scale_key;
  fm["_params_from_type"] = "Scale";
  fm["sig_reset"] = "IORSH_DO_999";
  return fm;
}

void flowmeters_stand_in(const LegacyPlant& plant, Record& stru) {
  std::vector<std::pair<std::string, Record>> made;
  std::vector<std::string> replaced;
  for (const std::string& bin : keys_of_kind(stru, "Bin")) {
    if (has_signal(stru[bin], "sig_open") || sink_is_lift(plant, stru, bin, made))
      continue;
    spdlog::debug("creating flowmeter to replace {}", bin);
    const std::string key = replace_all(bin, "Bin", "Flowmeter");
    Record fm = flowmeter_for(plant, stru, bin);
    redirect_sinks(stru, bin, key, false);
    // redirect_sinks reaches only nodes in the structure, so flowmeters still waiting in `made`
    // are redirected here. If AdmixtureBin1 was replaced before its sink WaterBin1, its flowmeter
    // still names WaterBin1 and now gets WaterFlowmeter1.
    for (auto& [other, record] : made) {
      if (text_field(record, "sink") == bin) record["sink"] = key;
    }
    made.emplace_back(key, std::move(fm));
    replaced.push_back(bin);
  }
  for (auto& [key, fm] : made) {
    spdlog::debug("adding {}", key);
    stru[key] = std::move(fm);
  }
  // Scales are deleted only after the whole walk, because a later bin may share one and
  // flowmeter_for must still find it.
  for (const std::string& bin : replaced) {
    const std::string scale = text_field(stru[bin], "scale");
    for (const std::string& gone : {bin, scale}) {
      if (!stru.contains(gone)) continue;  // a scale shared by two replaced bins
      spdlog::debug("deleting {}", gone);
      stru.erase(gone);
    }
  }
}

}  // namespace

// Mixer1, WaterBin1 and WaterBin2 are written without a check that the plant has them. A sink that
// does not exist is noticed later, by sink_is_lift for a bin without an open signal or by
// add_sources.
void derive_sinks(Record& stru) {
  auto set_sink = [&](const std::string& key, const std::string& sink, const char* verb) {
    spdlog::debug("{} sink of {} to {}", verb, key, sink);
    stru[key]["sink"] = sink;
  };
  std::vector<std::string> reservoirs;
  for (const auto& [key, node] : stru.items()) {
    if (key.find("Reservoir") != std::string::npos) reservoirs.push_back(key);
  }
  for (const std::string& key : reservoirs) set_sink(key, "Mixer1", "setting");
  for (const std::string& key : keys_of_kind(stru, "Conveyer")) {
    if (stru.contains("Lift1")) {
      set_sink(key, "Lift1", "setting");
    } else if (stru.contains("AggregateReservoir1")) {
      set_sink(key, "AggregateReservoir1", "setting");
    } else {
      set_sink(key, "Mixer1", "setting");
    }
  }
  for (const std::string& key : keys_of_kind(stru, "Bin")) {
    // Reservoirs already have their sink. Without this skip, an AggregateReservoir1 of type Bin
    // would match the Aggregate prefix below and be sent to Conveyer1 or Lift1.
    if (key.find("Reservoir") != std::string::npos) continue;
    if (key.starts_with("Aggregate")) {
      if (stru.contains("Conveyer1")) {
        set_sink(key, "Conveyer1", "overriding");
      } else if (stru.contains("Lift1")) {
        set_sink(key, "Lift1", "overriding");
      } else {
        set_sink(key, "Mixer1", "setting");
      }
    } else if (key.starts_with("Admixture")) {
      const std::string target = text_field(stru[key], "_target");
      set_sink(key,
               target == "W1"   ? "WaterBin1"
               : target == "W2" ? "WaterBin2"
                                : "Mixer1",
               "overriding");
      // With _target gone, a second run would find no target and send a W1 bin to Mixer1, so the
      // sinks are to be derived once per structure.
      stru[key].erase("_target");
    } else {
      set_sink(key, "Mixer1", "setting");
    }
  }
}

void rewire_bins_without_discharge(const LegacyPlant& plant, Record& stru) {
  // The lift pass goes first: whatever discharged into a removed bin then has the lift as its
  // sink, and the flowmeter pass leaves bins above a lift alone.
  lifts_take_over_scales(plant, stru);
  flowmeters_stand_in(plant, stru);
}

}  // namespace korlib
