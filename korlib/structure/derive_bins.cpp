/*
 * Makes the scales, bins and silos of each material and then connects them to their signals, in
 * two separate passes over the materials. The first pass creates nodes from the counts in
 * base.ini; the second probes the signal names of bins and silos and fills in fields of nodes that
 * already exist. Both passes share nothing but the plant and the Record, and the second depends on
 * the first, because a signal or list that names a silo not yet made is an error.
 */
#include "korlib/structure/derive_bins.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <spdlog/spdlog.h>

#include "korlib/error.h"

namespace korlib {

namespace {

// Also the upper limit for the Bins count, so that no bin is made whose signals would not be
// scanned.
constexpr int kMaxBins = 10;   // bins scanned for signals
constexpr int kMaxSilos = 20;  // silos scanned per bin

// Scales and bins of one material; returns the largest Silos of its bins.
std::int64_t add_scales_and_bins(const LegacyPlant& plant, Record& stru,
                                 const Material& m) {
  const std::string material = m.name;
  const std::int64_t scales = plant.required_count(material, "Scales");
  for (std::int64_t i = 1; i <= scales; ++i) {
    Record& scale = stru[scale_key(material, i)] = Record::object();
    scale["_type"] = "Scale";
    // A scale without an analog input stays a node with its type alone. With an input, its offset
    // and coefficient are looked up by the signal itself, not by the number of the scale.
    if (const Signal sig = plant.ai(legacy_scale_section(material, i))) {
      const auto [offset, coefficient] = get_ai_offset_coeff(plant.settings(), *sig);
      scale["sig"] = *sig;
      scale["offset"] = offset;
      scale["coefficient"] = coefficient;
    }
  }

  const std::int64_t bins = plant.required_count(material, "Bins");
  if (bins > kMaxBins) {
    throw Error(ErrorKind::kInvalidArgument,
                plant.where(material, "Bins") + "=" + std::to_string(bins) +
                    ": at most 10 bins per material can be derived (base.ini names the "
                    "signals of bins 1 to 10 only)");
  }
  // The setting applies to one material; a missing value counts as 0, which means off.
  const bool open_without_tension =
      material == "Admixture" &&
      plant.number("AdmixtureBinsOpenWithoutTension").value_or(0) != 0;
  // Stays 0 for a material without bins, so the fallback for the silo count then makes no silos.
  std::int64_t largest = 0;
  for (std::int64_t i = 1; i <= bins; ++i) {
    const std::string section = legacy_bin_section(material, i);
    const std::int64_t s = plant.required_int(section, "CorrespondingScale");
    Record& bin = stru[bin_key(material, i)] = Record::object();
    bin["_type"] = "Bin";
    bin["scale"] = scale_key(material, s);
    if (open_without_tension) bin["_open_without_tension"] = 1;
    // A missing key and 0 both mean that the bin overflows nowhere, since bins are numbered from
    // 1.
    const auto overflows = plant.base().getint(section, "OverflowsToBin", std::nullopt);
    if (overflows.value_or(0) != 0) bin["overflows_to"] = bin_key(material, *overflows);
    if (const auto target = plant.base().get(section, "Target", std::nullopt))
      bin["_target"] = *target;
    largest = std::max(largest, plant.required_count(section, "Silos"));
  }
  return largest;
}

void add_silos(const LegacyPlant& plant, Record& stru, const Material& m,
               std::int64_t largest) {
  const std::string material = m.name;
  auto count = plant.base().getint(material, "Silos", std::nullopt);
  // A count of 0 is treated like a missing one. With no Silos for the material and a largest bin
  // value of 2, silos 1 and 2 are made.
  if (count.value_or(0) == 0) {
    spdlog::warn(
        "number of silos not specified for {}! falling back to maximum value from "
        "individual bins.",
        material);
    spdlog::debug("maximum value of silos for {} is {}", material, largest);
    count = largest;
  }
  // Called for the error it raises on a count out of range. It comes after the fallback, so both
  // sources of the count pass through it before the loop starts.
  plant.checked_count(material, "Silos", *count);
  for (std::int64_t i = 1; i <= *count; ++i) {
    stru[silo_key(material, i)] = {{"_type", "Silo"}};
  }
}

// The silo numbers of a list key of a bin section ("2, 4"); nothing when the
// key is missing or empty.
std::optional<std::vector<int>> silo_list(const LegacyPlant& plant,
                                          const std::string& section,
                                          const std::string& key) {
  const auto text = plant.base().get(section, key, std::nullopt);
  // A value of blanks alone counts as no list, which the caller can tell from a list with numbers.
  if (!text || text->find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  std::vector<int> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text->find(',', start);
    // A view into `text`, which lives until the function returns. For "2, 4" the items are "2" and
    // " 4", and the blanks are cut off next.
    std::string_view item(text->data() + start,
                          (comma == std::string::npos ? text->size() : comma) - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    int n = 0;
    const auto res = std::from_chars(item.data(), item.data() + item.size(), n);
    // The whole item has to be a number that fits an int. "2x" leaves a rest, "2," ends with an
    // empty item, and a number too large sets ec; all three end in the same error.
    if (item.empty() || res.ec != std::errc() || res.ptr != item.data() + item.size()) {
      throw Error(ErrorKind::kParse, plant.where(section, key) + ": '" +
                                         std::string(item) + "' in '" + *text +
                                         "' is not a silo number");
    }
    out.push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The silo node that a key of base.ini names; it must exist.
Record& silo_node(const LegacyPlant& plant, Record& stru, const std::string& material,
                  int s, const std::string& section, const std::string& key) {
  const std::string silo = silo_key(material, s);
  // Uses find, because [] would create the missing silo and hide the wrong reference.
  const auto it = stru.find(silo);
  if (it == stru.end()) {
    throw Error(ErrorKind::kNotFound, plant.where(section, key) + " names " + silo +
                                          ", which the plant does not have (see [" +
                                          material + "] Silos)");
  }
  return *it;
}

std::string silo_list_text(const std::vector<int>& silos) {
  std::string text = "[";
  for (std::size_t i = 0; i < silos.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(silos[i]);
  }
  return text + "]";
}

// Wires the silos of bin b first and the bin second, since the list of silos found is the default
// for the fast output further down.
void wire_bin(const LegacyPlant& plant, Record& stru, const Material& m, int b) {
  const std::string material = m.name;
  const std::string abbr = m.abbr;
  const std::string bin_node = bin_key(material, b);
  const std::string bin_no = "Bin" + std::to_string(b) + abbr;
  std::vector<int> silos;
  // Scans by signal name and ignores the silo count, so an output for a silo beyond that count is
  // noticed and ends in an error.
  for (int s = 1; s <= kMaxSilos; ++s) {
    const std::string into = silo_into_bin(abbr, s, b);
    const Signal open = plant.do_("O_" + into);
    if (!open) continue;
    // The single "closed" input fills two fields: a plain signal goes to sig_is_closed, a negated
    // one to sig_is_open, and the other field becomes null.
    const auto [closed, opened] = sig_to_pos_and_neg(plant.di("I_" + into + "closed"));
    Record& silo =
        silo_node(plant, stru, material, s, "BinaryOutput_Signals", "O_" + into);
    // Overwrites what a lower bin may have set. With outputs into bins 1 and 2, the silo ends up
    // with the output and sink of bin 2.
    silo["sig_open"] = *open;
    silo["sig_is_closed"] = sig_value(closed);
    silo["sig_is_open"] = sig_value(opened);
    silo["sink"] = bin_node;
    silos.push_back(s);
  }
  const auto it = stru.find(bin_node);
  // An ordinary outcome, because b runs to kMaxBins whatever the number of bins is.
  if (it == stru.end()) return;  // the silos keep a sink that names no node
  Record& bin = *it;
  const Signal is_opened = plant.di("I_" + bin_no + "opened");
  const Signal is_closed = plant.di("I_" + bin_no + "closed");
  bin["sig_open"] = sig_value(plant.do_("O_" + bin_no + "open"));
  bin["sig_close"] = sig_value(plant.do_("O_" + bin_no + "close"));
  bin["sig_is_open"] = sig_value(is_opened);
  bin["sig_is_closed"] = sig_value(is_closed);
  bin["sig_flush"] = sig_value(plant.do_("O_" + bin_no + "flush"));
  bin["sig_vibrator"] = sig_value(plant.do_("O_" + bin_no + "vibration"));
  // These two names carry the material and no bin number, so all bins of a material get the same
  // pair.
  bin["sig_requirement"] = sig_value(plant.do_("O_" + material + "Requirement"));
  bin["sig_is_granted"] = sig_value(plant.di("I_" + material + "On"));
  // Without an opened-state input a negated closed input says "open".
  const auto [closed, closed_inv] = sig_to_pos_and_neg(is_closed);
  // With input 15 negated and no opened input, sig_is_open becomes 15 and sig_is_closed null. If
  // an opened input exists, the negated signal stays under sig_is_closed.
  if (!is_opened && closed_inv) {
    bin["sig_is_open"] = *closed_inv;
    bin["sig_is_closed"] = nullptr;
  }
  if (const Signal filter = plant.do_("O_" + bin_no + "filter")) {
    bin["sigs_filter_clean"] = Record::array({*filter});
  }

  const std::string section = legacy_bin_section(material, b);
  const Signal fast = plant.do_("O_" + bin_no + "fast");
  auto fast_silos = silo_list(plant, section, "FastSilo");
  // The default covers the silos found above for this bin, not all silos of the material. A given
  // list always wins, and without a fast output its silos get null.
  if (!fast_silos && fast) {
    spdlog::info(
        "sig_fast found for {}_Bin{} but FastSilo not specified, defaulting to all bin "
        "silos "
        "{}",
        material, b, silo_list_text(silos));
    fast_silos = silos;
  }
  for (int s : fast_silos.value_or(std::vector<int>())) {
    silo_node(plant, stru, material, s, section, "FastSilo")["sig_fast"] =
        sig_value(fast);
  }
  // One output serves both lists below, so a silo named in each gets the same signal in both
  // fields.
  const Signal aid = plant.do_("O_" + bin_no + "aid");
  for (const auto& [key, field] : {std::pair{"VibrationSilo", "sig_vibrator"},
                                   std::pair{"AerationSilo", "sig_aeration"}}) {
    for (int s : silo_list(plant, section, key).value_or(std::vector<int>())) {
      silo_node(plant, stru, material, s, section, key)[field] = sig_value(aid);
    }
  }
}

}  // namespace

void derive_material_nodes(const LegacyPlant& plant, Record& stru) {
  for (const Material& m : kMaterials) {
    const std::int64_t largest = add_scales_and_bins(plant, stru, m);
    add_silos(plant, stru, m, largest);
  }
  // Starts after all nodes exist. Wiring adds fields but no nodes, so the order of the Record is
  // set by the first loop: per material the scales, then the bins, then the silos.
  for (const Material& m : kMaterials) {
    for (int b = 1; b <= kMaxBins; ++b) wire_bin(plant, stru, m, b);
  }
}

}  // namespace korlib
