#include "kordosel/rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include <spdlog/spdlog.h>

#include "kordosel/state.h"
#include "korlib/comm/materials.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"
#include "korlib/plant_names.h"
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
      std::string key = korlib::silo_key(e.type, e.silo);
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

namespace {

// The two files the fill data is worked out from, as they are now. The
// caller holds the placement lock.
struct FillSources {
  std::optional<std::string> materials, placements;  // the files' bytes

  static FillSources read() {
    if (glo.placement_ini_fn.empty() || glo.material_ini_fn.empty()) {
      throw Error(
          ErrorKind::kInvalidArgument,
          "fill data asked for before start-up set the placement and catalogue files");
    }
    return {korlib::read_file_if_exists(glo.material_ini_fn),
            korlib::read_file_if_exists(glo.placement_ini_fn)};
  }

  Record catalogue() const {
    return materials_from_ini(parse(materials, glo.material_ini_fn), glo.material_ini_fn);
  }
  // The placement file's table, read without a mapping: silo sections only.
  Record current() const {
    return korlib::placements_from_ini(parse(placements, glo.placement_ini_fn),
                                       glo.placement_ini_fn, nullptr);
  }

  static korlib::KorConfigParser parse(const std::optional<std::string>& bytes,
                                       const std::string& fn) {
    return bytes ? korlib::KorConfigParser::from_bytes(*bytes, fn)
                 : korlib::KorConfigParser();
  }
};

// The fill records with "_possible_materials" left null, and for each the
// list it takes: one list per material type, shared by the type's silos.
struct FillParts {
  Record fills = Record::array();
  std::vector<Record> lists;
  std::vector<std::size_t> list_of;  // per fill record, its index in lists
};

FillParts fill_parts(const Record& materials, const Record& current) {
  const PlacedSilos placed(glo.silo_to_bin, glo.placements);
  FillParts parts;
  std::vector<const std::string*> list_types;
  auto& fills = parts.fills.get_ref<Record::array_t&>();
  fills.reserve(placed.silos.size());
  parts.list_of.reserve(placed.silos.size());
  for (const auto& silo : placed.silos) {
    const korlib::SiloBin& e = *silo.entry;
    const auto known = std::find_if(list_types.begin(), list_types.end(),
                                    [&](const std::string* t) { return *t == e.type; });
    parts.list_of.push_back(static_cast<std::size_t>(known - list_types.begin()));
    if (known == list_types.end()) {
      list_types.push_back(&e.type);
      parts.lists.push_back(get_possible_materials(materials, e.type));
    }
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
    add("_possible_materials", nullptr);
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
  return parts;
}

// The last fill data text and everything it was worked out from. The page
// asks every few seconds and the files rarely change, so an answer whose
// inputs are byte for byte the same is not worked out again. Guarded by the
// placement lock.
struct FillDataMemo {
  std::string material_ini_fn, placement_ini_fn;
  FillSources sources;
  Record table;  // glo.placements
  korlib::SiloToBin silo_to_bin;
  std::shared_ptr<const std::string> text;
};
FillDataMemo memo;

}  // namespace

Record get_fill_data() {
  std::lock_guard lock(placement_lock);
  const FillSources sources = FillSources::read();
  return fill_data_of(sources.catalogue(), sources.current());
}

std::shared_ptr<const std::string> get_fill_data_json() {
  std::lock_guard lock(placement_lock);
  FillSources sources = FillSources::read();
  if (memo.text && memo.sources.materials == sources.materials &&
      memo.sources.placements == sources.placements &&
      memo.material_ini_fn == glo.material_ini_fn &&
      memo.placement_ini_fn == glo.placement_ini_fn && memo.table == glo.placements &&
      memo.silo_to_bin == glo.silo_to_bin) {
    return memo.text;
  }
  memo.text.reset();
  auto text = std::make_shared<const std::string>(
      fill_data_json_of(sources.catalogue(), sources.current()));
  memo = {glo.material_ini_fn, glo.placement_ini_fn, std::move(sources),
          glo.placements,      glo.silo_to_bin,      text};
  return text;
}

Record fill_data_of(const Record& materials, const Record& current) {
  FillParts parts = fill_parts(materials, current);
  auto& fills = parts.fills.get_ref<Record::array_t&>();
  // The type's last silo takes the list itself, the others a copy.
  std::vector<std::size_t> last(parts.lists.size());
  for (std::size_t i = 0; i < fills.size(); ++i) last[parts.list_of[i]] = i;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    Record& list = parts.lists[parts.list_of[i]];
    fills[i]["_possible_materials"] =
        last[parts.list_of[i]] == i ? std::move(list) : list;
  }
  return std::move(parts.fills);
}

std::string fill_data_json_of(const Record& materials, const Record& current) {
  const FillParts parts = fill_parts(materials, current);
  std::vector<std::string> list_texts;
  list_texts.reserve(parts.lists.size());
  for (const Record& list : parts.lists) list_texts.push_back(korlib::to_json_text(list));
  std::string out = "[";
  const auto& fills = parts.fills.get_ref<const Record::array_t&>();
  for (std::size_t i = 0; i < fills.size(); ++i) {
    if (i > 0) out += ", ";
    out += '{';
    bool first = true;
    for (const auto& [key, value] : fills[i].get_ref<const Record::object_t&>()) {
      if (!first) out += ", ";
      first = false;
      korlib::write_json_string(key, out);
      out += ": ";
      if (key == "_possible_materials") {
        out += list_texts[parts.list_of[i]];
      } else {
        korlib::write_json_text(value, out);
      }
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace kordosel
