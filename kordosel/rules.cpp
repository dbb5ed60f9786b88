#include "kordosel/rules.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "kordosel/state.h"
#include "korlib/comm/materials.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/utils/json_text.h"

namespace kordosel {

using korlib::Error;
using korlib::ErrorKind;
using korlib::Record;

namespace {

const Record kNull;

// A field of a placement record, missing and null alike as null.
const Record& field(const Record& rec, const char* name) {
  if (!rec.is_object()) return kNull;
  const auto it = rec.find(name);
  return it == rec.end() ? kNull : *it;
}

bool has_material(const Record& rec) {
  const Record& name = field(rec, "name");
  return !name.is_null() &&
         !(name.is_string() && name.get_ref<const std::string&>().empty());
}

struct SiloId {
  std::string type;
  long long index;
};

SiloId silo_id(const std::string& k) {
  const auto type = korlib::get_material_type(k);
  const auto index = korlib::get_index(k);
  if (!type || !index) {
    throw Error(ErrorKind::kInvalidArgument, "not a silo key: " + k);
  }
  return {*type, *index};
}

std::string silo_key(const std::string& type, long long n) {
  return type + "Silo" + std::to_string(n);
}

}  // namespace

Record filter_out_wrong_placements(const Record& placements, const Record& materials) {
  Record out = Record::object();
  for (const auto& [k, rec] : placements.items()) {
    if (has_material(rec)) {
      const Record& name = field(rec, "name");
      const bool known =
          std::any_of(materials.begin(), materials.end(),
                      [&](const Record& m) { return field(m, "name") == name; });
      if (!known) {
        const std::string text =
            name.is_string() ? name.get<std::string>() : korlib::to_json_text(name);
        spdlog::warn("placed material {} not in materials (by name), ignoring", text);
        continue;
      }
    }
    out[k] = rec;
  }
  return out;
}

Record get_possible_materials(const Record& materials, const std::string& material_type) {
  Record out = Record::array();
  for (const auto& m : materials) {
    const Record& subtype = field(m, "subtype");
    if (!subtype.is_string()) continue;
    if (korlib::type_of_subtype(subtype.get_ref<const std::string&>()) == material_type) {
      out.push_back(m);
    }
  }
  return out;
}

namespace {

// The silos that back another silo: (type, number) of every placement's
// minor silo, gathered in one pass over the table.
class MinorSilos {
 public:
  explicit MinorSilos(const Record& placements) {
    for (const auto& rec : placements) {
      const Record& type = field(rec, "type");
      const Record& minor = field(rec, "silo_minor");
      if (type.is_string() && minor.is_number_integer()) {
        backing_.emplace_back(type.get<std::string>(), minor.get<long long>());
      }
    }
  }
  bool contains(const std::string& type, long long n) const {
    return std::find(backing_.begin(), backing_.end(), std::pair(type, n)) !=
           backing_.end();
  }

 private:
  std::vector<std::pair<std::string, long long>> backing_;
};

std::vector<int> minor_silo_candidates(const std::string& k,
                                       const korlib::SiloToBin& silo_to_bin,
                                       const Record& placements,
                                       const MinorSilos& minors) {
  const SiloId id = silo_id(k);
  const auto own = placements.find(k);
  const Record& own_minor = own == placements.end() ? kNull : field(*own, "silo_minor");
  std::vector<int> out;
  for (const auto& e : silo_to_bin.entries()) {
    if (e.type != id.type || e.silo == id.index) continue;
    const auto rec = placements.find(silo_key(e.type, e.silo));
    if (rec != placements.end() && has_material(*rec)) continue;
    if (minors.contains(e.type, e.silo) &&
        !(own_minor.is_number_integer() && own_minor.get<long long>() == e.silo)) {
      continue;
    }
    out.push_back(e.silo);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

bool is_minor_silo(const std::string& k, const Record& placements) {
  const SiloId id = silo_id(k);
  return MinorSilos(placements).contains(id.type, id.index);
}

bool is_minor_silo(const std::string& k) { return is_minor_silo(k, glo.placements); }

std::vector<int> get_possible_minor_silos(const std::string& k,
                                          const korlib::SiloToBin& silo_to_bin,
                                          const Record& placements) {
  return minor_silo_candidates(k, silo_to_bin, placements, MinorSilos(placements));
}

std::vector<int> get_possible_minor_silos(const std::string& k,
                                          const korlib::SiloToBin& silo_to_bin) {
  return get_possible_minor_silos(k, silo_to_bin, glo.placements);
}

Record get_fill_data() {
  std::lock_guard lock(placement_lock);
  if (glo.placement_ini_fn.empty() || glo.material_ini_fn.empty()) {
    throw Error(
        ErrorKind::kInvalidArgument,
        "fill data asked for before start-up set the placement and catalogue files");
  }
  return fill_data_of(load_materials(glo.material_ini_fn),
                      korlib::placements_from_ini_f(glo.placement_ini_fn));
}

Record fill_data_of(const Record& materials, const Record& current) {
  static const Record kNoRecord = Record::object();
  const MinorSilos minors(glo.placements);
  // The materials of each type, worked out once for all its silos.
  std::vector<std::pair<std::string, Record>> by_type;
  Record out = Record::array();
  out.get_ref<Record::array_t&>().reserve(glo.silo_to_bin.size());
  for (const auto& e : glo.silo_to_bin.entries()) {
    auto possible = std::find_if(by_type.begin(), by_type.end(),
                                 [&](const auto& p) { return p.first == e.type; });
    if (possible == by_type.end()) {
      by_type.emplace_back(e.type, get_possible_materials(materials, e.type));
      possible = by_type.end() - 1;
    }
    const std::string k = silo_key(e.type, e.silo);
    const auto rec_it = current.find(k);
    const Record& rec = rec_it == current.end() ? kNoRecord : *rec_it;
    // Room for all eleven fields at once: a record that grows copies the
    // fields it already holds, the list of possible materials among them.
    Record fill = Record::object();
    fill.get_ref<Record::object_t&>().reserve(11);
    fill["k"] = k;
    fill["title"] = "{" + e.type + "} " + std::to_string(e.silo);
    fill["material_type"] = e.type;
    fill["_possible_materials"] = possible->second;
    fill["_possible_minor_silos"] =
        minor_silo_candidates(k, glo.silo_to_bin, glo.placements, minors);
    fill["silo_minor"] = field(rec, "silo_minor");
    fill["substitution"] = field(rec, "substitution");
    fill["_is_minor_silo"] = minors.contains(e.type, e.silo);
    fill["_mat_name"] = field(rec, "name");
    fill["_mat_name_long"] = field(rec, "name_long");
    fill["_mat_subtype"] = field(rec, "subtype");
    out.push_back(std::move(fill));
  }
  return out;
}

}  // namespace kordosel
