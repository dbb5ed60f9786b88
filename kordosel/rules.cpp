#include "kordosel/rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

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

// The silos of a mapping with their records in a placement table, each
// looked up once, so the rules for all silos cost one pass over the table.
class PlacedSilos {
 public:
  struct Silo {
    const korlib::SiloBin* entry;
    std::string key;
    const Record* placement;  // kNull when the table has no record
  };

  PlacedSilos(const korlib::SiloToBin& silo_to_bin, const Record& placements)
      : minors(placements) {
    silos.reserve(silo_to_bin.size());
    for (const auto& e : silo_to_bin.entries()) {
      std::string key = silo_key(e.type, e.silo);
      const auto it = placements.find(key);
      silos.push_back({&e, std::move(key), it == placements.end() ? &kNull : &*it});
    }
  }

  // The silo numbers that may back silo `index` of `type`, whose own record
  // is `own`: the other empty silos of the type that back no other silo,
  // and the one that backs it already.
  std::vector<int> minor_candidates(const std::string& type, long long index,
                                    const Record& own) const {
    const Record& own_minor = field(own, "silo_minor");
    std::vector<int> out;
    for (const auto& s : silos) {
      const korlib::SiloBin& e = *s.entry;
      if (e.type != type || e.silo == index || has_material(*s.placement)) continue;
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

  std::vector<Silo> silos;
  MinorSilos minors;
};

}  // namespace

bool is_minor_silo(const std::string& k, const Record& placements) {
  const SiloId id = silo_id(k);
  return MinorSilos(placements).contains(id.type, id.index);
}

bool is_minor_silo(const std::string& k) { return is_minor_silo(k, glo.placements); }

std::vector<int> get_possible_minor_silos(const std::string& k,
                                          const korlib::SiloToBin& silo_to_bin,
                                          const Record& placements) {
  const SiloId id = silo_id(k);
  const auto own = placements.find(k);
  return PlacedSilos(silo_to_bin, placements)
      .minor_candidates(id.type, id.index, own == placements.end() ? kNull : *own);
}

std::vector<int> get_possible_minor_silos(const std::string& k,
                                          const korlib::SiloToBin& silo_to_bin) {
  return get_possible_minor_silos(k, silo_to_bin, glo.placements);
}

std::string placement_tag(const Record& placement) {
  // FNV-1a over the fields' texts in one fixed order; a separator that no
  // JSON text holds keeps "ab"+"c" apart from "a"+"bc".
  std::uint64_t h = 14695981039346656037ull;
  for (const char* name :
       {"type", "silo_minor", "substitution", "name", "name_long", "subtype"}) {
    for (const char c : korlib::to_json_text(field(placement, name)) + '\n') {
      h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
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
  const PlacedSilos placed(glo.silo_to_bin, glo.placements);
  // The materials of each type, worked out once; the type's last silo takes
  // the list itself, the others a copy.
  struct TypeMaterials {
    const std::string* type;
    Record list;
    std::size_t last;
  };
  std::vector<TypeMaterials> by_type;
  const auto materials_of = [&](const std::string& type) {
    return std::find_if(by_type.begin(), by_type.end(),
                        [&](const TypeMaterials& t) { return *t.type == type; });
  };
  for (std::size_t i = 0; i < placed.silos.size(); ++i) {
    const std::string& type = placed.silos[i].entry->type;
    const auto known = materials_of(type);
    if (known == by_type.end()) {
      by_type.push_back({&type, get_possible_materials(materials, type), i});
    } else {
      known->last = i;
    }
  }
  Record out = Record::array();
  auto& fills = out.get_ref<Record::array_t&>();
  fills.reserve(placed.silos.size());
  for (std::size_t i = 0; i < placed.silos.size(); ++i) {
    const auto& silo = placed.silos[i];
    const korlib::SiloBin& e = *silo.entry;
    auto possible = materials_of(e.type);
    const auto rec_it = current.find(silo.key);
    const Record& rec = rec_it == current.end() ? kNull : *rec_it;
    // Members in the page's order, appended without a lookup: the keys are
    // distinct by construction.
    Record fill = Record::object();
    auto& members = fill.get_ref<Record::object_t&>();
    members.reserve(13);
    const auto add = [&members](const char* name, Record value) {
      members.emplace_back(name, std::move(value));
    };
    add("k", silo.key);
    add("title", "{" + e.type + "} " + std::to_string(e.silo));
    add("material_type", e.type);
    add("_bin", e.bin);
    add("_possible_materials",
        i == possible->last ? std::move(possible->list) : Record(possible->list));
    add("_possible_minor_silos",
        placed.minor_candidates(e.type, e.silo, *silo.placement));
    add("silo_minor", field(rec, "silo_minor"));
    add("substitution", field(rec, "substitution"));
    add("_is_minor_silo", placed.minors.contains(e.type, e.silo));
    add("_mat_name", field(rec, "name"));
    add("_mat_name_long", field(rec, "name_long"));
    add("_mat_subtype", field(rec, "subtype"));
    add("_tag", placement_tag(*silo.placement));
    fills.push_back(std::move(fill));
  }
  return out;
}

}  // namespace kordosel
