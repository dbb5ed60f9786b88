/*
 * Turns a flat section of texts into a typed record with its materials gathered in a list. Key
 * fixes come before typing, because a field's type is found by its name, and deprefixing comes
 * before collecting, because the collectors expect a map under each material prefix. Splitting,
 * ordering and naming the kind of a material all rest on one rank per prefix, parsed by
 * standard_rank or looked up in a caller's list. The in-place functions change their argument, and
 * most of the copying forms are thin wrappers that work on a copy.
 */
#include "korlib/comm/record_types.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>

#include "korlib/error.h"
#include "korlib/utils/helpers.h"

namespace korlib::comm {

using enum FieldType;

// Number is typed as text, so a value such as 007 keeps its zeros.
const Prototype recipe_prototype = {
    {"ID", kInteger},
    {"Warm_Water", kInteger},
    {"ACCAWR", kDouble},
    {"K_ratio", kDouble},
    {"Batch_Moisture", kDouble},
    {"Batch_Volume_Limit", kDouble},
    {"Mixing_Duration", kDouble},
    {"Mixer_Opening_Duration", kDouble},
    {"Mixer_SemiOpening_Duration", kDouble},
    {"Mixer_SemiOpening2_Duration", kDouble},
    {"Lift_Pour_Duration", kDouble},
    {"Lift_SemiPour_Duration", kDouble},
    {"Water_Temperature", kDouble},
    {"Number", kText},
    {"Name", kText},
    {"Class", kText},
    {"Consistency_Class", kText},
    {"Variant", kText},
    {"Comment", kText},
};

// Material prototypes name fields without their prefix: Cement0_Weight is looked up as Weight,
// since typing runs on the sub-maps that deprefixing made.
const Prototype recipe_prototype_mat = {
    {"ID", kInteger},
    {"Bin", kInteger},
    {"Silo_Major", kInteger},
    {"Silo_Minor", kInteger},
    {"Weight", kDouble},
    {"Delay", kDouble},
    {"Internal_Humidity", kDouble},
    {"Dehydrate", kDouble},
    {"Name", kText},
    {"Long_Name", kText},
};

const Prototype order_prototype = {
    {"ID", kInteger},
    {"ContinuousMode", kInteger},
    {"t", kDouble},
    {"Price", kDouble},
    {"Volume", kDouble},
    {"Date", kText},
    {"Time", kText},
    {"Number", kText},
    {"User", kText},
    {"Comment", kText},
    {"Surname", kText},
    {"WaterCorrection_Mode", kText},
    {"VehicleIdentificationNumber", kText},
    {"ConstructionSite", kText},
    {"State", kText},
    {"Print", kText},
    {"Cancel", kText},
    {"Place", kText},
};

const Prototype batch_request_prototype = {
    {"ID", kInteger},
    {"ContinuousMode", kInteger},
    {"Sequence", kInteger},
    {"Total", kInteger},
    {"t", kDouble},
    {"Batch_Moisture", kDouble},
    {"Batch_Volume_Limit", kDouble},
    {"Volume", kDouble},
    {"Water_Correction", kDouble},
    {"Water_Temperature", kDouble},
    {"Water_Temperature_Calculated", kDouble},
    {"Consistency_Target", kDouble},
    {"Date", kText},
    {"Time", kText},
};

const Prototype batch_request_prototype_mat = {
    {"ID", kInteger},         {"Bin", kInteger},        {"Silo_Major", kInteger},
    {"Silo_Minor", kInteger}, {"Weight", kDouble},      {"Delay", kDouble},
    {"Humidity", kDouble},    {"Temperature", kDouble}, {"Density", kDouble},
};

const Prototype batch_evidence1_prototype = {
    {"ID", kInteger}, {"t", kDouble},  {"Water_Correction", kDouble},
    {"Date", kText},  {"Time", kText}, {"ProductionMode", kText},
};

const Prototype batch_evidence1_prototype_mat = {
    {"ID", kInteger},         {"Bin", kInteger},   {"Silo_Major", kInteger},
    {"Silo_Minor", kInteger}, {"Weight", kDouble}, {"Humidity", kDouble},
};

const Prototype batch_evidence2_prototype = {
    {"Total", kInteger},
    {"ID", kInteger},
    {"Volume", kDouble},
    {"Mixing_Duration", kDouble},
    {"Consistency", kDouble},
    {"Water_AdditionalKg", kDouble},
    {"Water_AdditionalSec", kDouble},
    {"t", kDouble},
    {"Water_Correction", kDouble},
    {"Date", kText},
    {"Time", kText},
    {"ProductionMode", kText},
};

const Prototype continuous_evidence_prototype = {
    {"Truck_Sequence", kInteger},
    {"t", kDouble},
    {"Volume", kDouble},
};

const Prototype continuous_evidence_prototype_mat = {
    {"ID", kInteger},         {"Bin", kInteger},   {"Silo_Major", kInteger},
    {"Silo_Minor", kInteger}, {"Weight", kDouble}, {"Humidity", kDouble},
};

const Prototype interruption_prototype = {
    {"ID", kInteger},         {"batch_count", kInteger},    {"batches_sent", kText},
    {"batches_dosed", kText}, {"batches_completed", kText},
};

const Prototype production_start_prototype = {
    {"batch_count", kInteger},
    {"ContinuousMode", kInteger},
    {"t", kDouble},
};

const KeyFixes batch_request_fixes = {{"Water_Corection", "Water_Correction"}};

// The returned pointer refers into `prototype` and is valid only as long as that list is. The
// search is linear and the first entry of a name counts.
const FieldType* field_type(const Prototype& prototype, std::string_view field) {
  for (const auto& [name, type] : prototype) {
    if (name == field) return &type;
  }
  return nullptr;
}

namespace {

// The order here fixes the ranks and so the order in which materials are listed. No kind is the
// beginning of another, which lets standard_rank decide on the first kind that matches.
constexpr std::array<std::string_view, 5> kKinds = {"Aggregate", "Addition", "Admixture",
                                                    "Cement", "Water"};
// standard_rank accepts at most two digits, which fits indices 0 to 99; raising this number means
// changing that check as well.
constexpr int kIndicesPerKind = 100;

// The rank of `prefix` in the standard list (its position), or nothing when
// it is no standard prefix. Parsed rather than looked up: a kind followed by
// 0..99 in decimal without leading zeros.
std::optional<int> standard_rank(std::string_view prefix) {
  for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
    if (!prefix.starts_with(kKinds[kind])) continue;
    const std::string_view digits = prefix.substr(kKinds[kind].size());
    // Refusing more than two digits up front also keeps the sum below from overflowing.
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    // A lone 0 passes but 00 and 07 do not, so each rank has exactly one spelling.
    if (digits.size() == 2 && digits[0] == '0') return std::nullopt;
    int index = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      index = index * 10 + (c - '0');
    }
    // Cement is at position 3, so Cement7 has rank 3 * 100 + 7 = 307, and Water99 has the highest,
    // 499.
    return static_cast<int>(kind) * kIndicesPerKind + index;
  }
  return std::nullopt;
}

// The rank of a prefix in a list: the standard list's parse, or a hash
// lookup built once for a caller's own list.
class PrefixRanks {
 public:
  PrefixRanks() = default;
  // The flag is set even for an empty list, which therefore matches nothing and does not fall back
  // to the standard prefixes.
  explicit PrefixRanks(const std::vector<std::string>& prefixes) : custom_(true) {
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
      ranks_.emplace(prefixes[i], static_cast<int>(i));  // first occurrence wins
    }
  }
  std::optional<int> operator()(std::string_view prefix) const {
    if (!custom_) return standard_rank(prefix);
    auto it = ranks_.find(std::string(prefix));
    if (it == ranks_.end()) return std::nullopt;
    return it->second;
  }

 private:
  bool custom_ = false;
  std::unordered_map<std::string, int> ranks_;
};

// Runs before the object access in the callers, so that a wrong type is reported as an Error with
// the operation's name and not as the JSON library's own exception.
void require_map(const Record& d, const char* what) {
  if (!d.is_object()) {
    throw Error(ErrorKind::kInvalidArgument,
                std::string(what) + ": expected a map, got " + d.type_name());
  }
}

// Quotes make an empty text or stray blanks visible in an error message.
std::string quoted(const Record& value) {
  return value.is_string() ? "\"" + value.get<std::string>() + "\"" : str2(value);
}

// Takes `d` by value because its values are moved out; the public overloads decide whether the
// caller's map is copied or given up.
Record deprefix_with(Record d, const PrefixRanks& ranks) {
  require_map(d, "deprefix_dict");
  Record result = Record::object();
  auto& out = result.get_ref<Record::object_t&>();
  // Positions of the prefixes' sub-maps in `out`, so that keys of one
  // material join their sub-map without a search of the whole map.
  std::unordered_map<std::string, std::size_t> sub_maps;
  // Bare prefixes met so far. Together with sub_maps this detects a clash whichever of the two
  // sorts of key comes first.
  std::unordered_map<std::string, std::size_t> bare_prefixes;
  for (auto it = d.begin(); it != d.end(); ++it) {
    const std::string& key = it.key();
    std::size_t split = std::string::npos;
    // Tries each underscore from the left. Water0_Silo_Major splits after Water0 and leaves the
    // field Silo_Major, while Water_Temperature has no index after Water and stays an ordinary
    // key. The bound on i rules out a trailing underscore, which would leave an empty field name.
    for (std::size_t i = key.find('_'); i != std::string::npos && i + 1 < key.size();
         i = key.find('_', i + 1)) {
      if (i > 0 && ranks(std::string_view(key).substr(0, i))) {
        split = i;
        break;
      }
    }
    if (split == std::string::npos) {
      if (ranks(key)) {
        if (sub_maps.count(key) != 0) {
          throw Error(ErrorKind::kParse,
                      "key " + key + ": a bare material prefix beside material keys " +
                          key + "_...");
        }
        bare_prefixes.emplace(key, out.size());
      }
      // Appends without searching for an equal key. That holds because the keys of `d` are unique
      // and the clash checks keep a bare prefix apart from its sub-map.
      out.emplace_back(key, std::move(it.value()));
      continue;
    }
    std::string prefix = key.substr(0, split);
    if (bare_prefixes.count(prefix) != 0) {
      throw Error(ErrorKind::kParse,
                  "key " + key + ": a material key beside the bare prefix " + prefix);
    }
    // out.size() is read before the append, so it is the index the new sub-map will get. An index
    // is kept rather than a reference because later appends may move the elements.
    auto [slot, added] = sub_maps.emplace(prefix, out.size());
    if (added) out.emplace_back(std::move(prefix), Record::object());
    (out.begin() + static_cast<std::ptrdiff_t>(slot->second))
        ->second[key.substr(split + 1)] = std::move(it.value());
  }
  return result;
}

// May move out of `value`, so the caller must assign the result back. Values that are not texts
// pass unchanged, except that a number in a double field becomes a double: 3 turns into 3.0.
Record convert(const std::string& key, Record& value, FieldType type) {
  if (!value.is_string()) {
    if (type == kDouble && value.is_number()) return value.get<double>();
    return std::move(value);
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (type == kInteger) {
    if (auto n = try_int(value)) return *n;
    throw Error(ErrorKind::kParse,
                "key " + key + ": " + quoted(value) +
                    " is not an integer (digits with an optional sign)");
  }
  if (type == kDouble) {
    // Works on a copy so that the error can quote the original text. Since all commas are
    // replaced, 1,000.5 becomes 1.000.5 and fails on its second point instead of being taken for a
    // thousand.
    std::string pointed = text;
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    if (auto x = text_to_double(pointed)) return *x;
    throw Error(ErrorKind::kParse,
                "key " + key + ": " + quoted(value) + " is not a number");
  }
  return value;
}

// retype_dict in place, with the keys named as `key_prefix` + key in
// errors. On an error `d` may be partly typed; callers hand in a copy.
void retype_named(Record& d, const Prototype& prototype, const std::string& key_prefix) {
  require_map(d, "retype_dict");
  for (auto& [key, value] : d.get_ref<Record::object_t&>()) {
    // Comes before the type lookup because convert would reject an empty text in a number field.
    if (value.is_string() && value.get_ref<const std::string&>().empty()) {
      value = nullptr;
      continue;
    }
    if (value.is_null()) continue;
    if (const FieldType* type = field_type(prototype, key)) {
      // The type is looked up by the bare field name; the prefix serves only the error message,
      // which then shows the key as it stood in the section.
      value = convert(key_prefix + key, value, *type);
    }
  }
}

// Returns the same sub-map it marks, so the caller chooses between copying and moving it. The new
// key goes into the sub-map and not into the outer map, whose positions and iterators therefore
// stay valid.
Record& take_with_origin(Record& value, const std::string& key) {
  if (!value.is_object()) {
    throw Error(ErrorKind::kParse, "key " + key + ": " + quoted(value) +
                                       " is a bare material prefix; a material key is " +
                                       key + "_<field>, such as " + key + "_Weight");
  }
  value["_k_orig"] = key;
  return value;
}

// The positions in `d` of the keys that `ranks` knows, in rank order.
std::vector<std::size_t> ranked_positions(const Record& d, const PrefixRanks& ranks) {
  // Pairs sort by rank first. With Water0 at position 0 and Cement2 at position 3 the ranks are
  // 400 and 302, so the result is 3, 0. The positions hold only while no entry of `d` is added or
  // removed.
  std::vector<std::pair<int, std::size_t>> found;
  std::size_t pos = 0;
  for (auto it = d.begin(); it != d.end(); ++it, ++pos) {
    if (auto rank = ranks(it.key())) found.emplace_back(*rank, pos);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::size_t> positions;
  positions.reserve(found.size());
  for (auto& f : found) positions.push_back(f.second);
  return positions;
}

// The division undoes the rank: 307 / 100 is 3, which is Cement. An unknown prefix gives an empty
// text, which add_material_types treats as an error.
std::string kind_of(std::string_view prefix) {
  const auto rank = standard_rank(prefix);
  return rank ? std::string(kKinds[*rank / kIndicesPerKind]) : std::string();
}

}  // namespace

// Must list the prefixes in the order of standard_rank, so that the element at index n has rank n.
std::vector<std::string> generate_material_prefixes() {
  std::vector<std::string> prefixes;
  prefixes.reserve(kKinds.size() * kIndicesPerKind);
  for (std::string_view kind : kKinds) {
    for (int i = 0; i < kIndicesPerKind; ++i) {
      prefixes.push_back(std::string(kind) + std::to_string(i));
    }
  }
  return prefixes;
}

Record generate_material_prefixes_with_types() {
  Record table = Record::object();
  for (std::string& prefix : generate_material_prefixes()) {
    // The kind is taken first, because the next line moves the prefix away.
    std::string kind = kind_of(prefix);
    table[std::move(prefix)] = std::move(kind);
  }
  return table;
}

Record deprefix_dict(const Record& d) { return deprefix_with(d, PrefixRanks()); }

Record deprefix_dict(Record&& d) { return deprefix_with(std::move(d), PrefixRanks()); }

Record deprefix_dict(const Record& d, const std::vector<std::string>& prefixes) {
  return deprefix_with(d, PrefixRanks(prefixes));
}

// The pairs apply in sequence, so a later pair also sees a key that an earlier one has just put in
// place.
void fix_dict_keys_in_place(Record& d, const KeyFixes& fixes) {
  require_map(d, "fix_dict_keys");
  for (const auto& [wrong, right] : fixes) {
    auto it = d.find(wrong);
    if (it == d.end() || d.contains(right)) continue;
    // The value is moved out first because the erase invalidates the iterator.
    Record value = std::move(*it);
    d.erase(std::string(wrong));
    d[std::string(right)] = std::move(value);
  }
}

Record fix_dict_keys(const Record& d, const KeyFixes& fixes) {
  Record result = d;
  fix_dict_keys_in_place(result, fixes);
  return result;
}

void retype_dict_in_place(Record& d, const Prototype& prototype) {
  retype_named(d, prototype, "");
}

// Types a copy, so a text that fails to convert leaves the caller's map as it was.
Record retype_dict(const Record& d, const Prototype& prototype) {
  Record result = d;
  retype_named(result, prototype, "");
  return result;
}

Record collect_by_keys(Record& d, const std::vector<std::string>& keys) {
  require_map(d, "collect_by_keys");
  Record list = Record::array();
  auto& entries = d.get_ref<Record::object_t&>();
  // The search runs over the entries of `d`, so keys that are absent from it are skipped and a key
  // listed twice in `keys` still gives one element.
  for (std::size_t pos : ranked_positions(d, PrefixRanks(keys))) {
    auto& [key, value] = *(entries.begin() + static_cast<std::ptrdiff_t>(pos));
    // Copies the marked sub-map, so the original stays in `d`, also carrying _k_orig.
    list.push_back(take_with_origin(value, key));
  }
  return list;
}

Record collect_by_keys_(Record& d, const std::vector<std::string>& keys) {
  require_map(d, "collect_by_keys_");
  const PrefixRanks ranks(keys);
  Record list = Record::array();
  for (auto& [key, value] : d.get_ref<Record::object_t&>()) {
    // Only membership counts here; the rank itself is not used, which leaves the list in the order
    // of `d`.
    if (ranks(key)) list.push_back(take_with_origin(value, key));
  }
  return list;
}

Record add_material_types(const Record& materials) {
  if (!materials.is_array()) {
    throw Error(ErrorKind::kInvalidArgument, "add_material_types: expected a list");
  }
  Record result = materials;
  for (Record& m : result) {
    require_map(m, "add_material_types");
    auto origin = m.find("_k_orig");
    std::string kind;
    // An origin that is absent, no text or no standard prefix leaves `kind` empty, so all three
    // end in the same error.
    if (origin != m.end() && origin->is_string())
      kind = kind_of(origin->get<std::string>());
    if (kind.empty()) {
      throw Error(
          ErrorKind::kInvalidArgument,
          "add_material_types: a material entry without a known _k_orig: " + str2(m));
    }
    m["_type"] = std::move(kind);
  }
  return result;
}

Record add_material_types(const Record& materials, const Record& prefixes_with_types) {
  if (!materials.is_array()) {
    throw Error(ErrorKind::kInvalidArgument, "add_material_types: expected a list");
  }
  require_map(prefixes_with_types, "add_material_types");
  Record result = materials;
  for (Record& m : result) {
    require_map(m, "add_material_types");
    auto origin = m.find("_k_orig");
    // Points into the caller's table, which is not changed here. Null means that the prefix was
    // not found, so an entry whose kind is itself empty still counts as known.
    const Record* kind = nullptr;
    if (origin != m.end() && origin->is_string()) {
      auto found = prefixes_with_types.find(origin->get<std::string>());
      if (found != prefixes_with_types.end()) kind = &*found;
    }
    if (kind == nullptr) {
      throw Error(
          ErrorKind::kInvalidArgument,
          "add_material_types: a material entry without a known _k_orig: " + str2(m));
    }
    m["_type"] = *kind;
  }
  return result;
}

// Works in two passes: the first tags, types and moves out the materials in rank order, and the
// second carries the other entries over into a new map in their old order.
void collect_and_retype_materials_in_place(Record& d,
                                           const Prototype& material_prototype) {
  require_map(d, "collect_and_retype_materials");
  const PrefixRanks ranks;
  auto& entries = d.get_ref<Record::object_t&>();
  Record materials = Record::array();
  for (std::size_t pos : ranked_positions(d, ranks)) {
    auto& [key, value] = *(entries.begin() + static_cast<std::ptrdiff_t>(pos));
    take_with_origin(value, key);
    retype_named(value, material_prototype, key + "_");
    value["_type"] = kind_of(key);
    // The emptied value stays in `entries` under its key, so the remaining positions still hold;
    // the second pass skips it by its prefix.
    materials.push_back(std::move(value));
  }
  Record rest = Record::object();
  auto& out = rest.get_ref<Record::object_t&>();
  // Room for the entries that stay plus the list itself: 10 entries with 3 materials need 10 - 3 +
  // 1 = 8.
  out.reserve(entries.size() - materials.size() + 1);
  for (auto& [key, value] : entries) {
    if (!ranks(key)) out.emplace_back(key, std::move(value));
  }
  // An ordinary entry that already has this name is replaced by the list.
  rest["materials"] = std::move(materials);
  // Has to come last, since `entries` refers into the old contents of `d`.
  d = std::move(rest);
}

Record collect_and_retype_materials(const Record& d,
                                    const Prototype& material_prototype) {
  Record result = d;
  collect_and_retype_materials_in_place(result, material_prototype);
  return result;
}

}  // namespace korlib::comm
