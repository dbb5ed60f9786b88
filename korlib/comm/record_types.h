// The typing of the plant's communication records (orders, recipes, batch
// requests, batch evidence): the field lists of each record kind, the
// material prefixes (Aggregate0 .. Water99) that mark the keys of single
// materials, and the steps that turn a section's texts into a typed record.
// Constant data and pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korlib/record.h"

namespace korlib::comm {

// The type a record kind gives one of its fields. A field that a prototype
// does not name keeps its text.
enum class FieldType { kInteger, kDouble, kText };

// The fields of one record kind with their types, integers first, then
// doubles, then texts.
using Prototype = std::vector<std::pair<std::string_view, FieldType>>;

extern const Prototype recipe_prototype;
extern const Prototype recipe_prototype_mat;
extern const Prototype order_prototype;
extern const Prototype batch_request_prototype;
extern const Prototype batch_request_prototype_mat;
extern const Prototype batch_evidence1_prototype;
extern const Prototype batch_evidence1_prototype_mat;
extern const Prototype batch_evidence2_prototype;
extern const Prototype continuous_evidence_prototype;
extern const Prototype continuous_evidence_prototype_mat;
extern const Prototype interruption_prototype;
extern const Prototype production_start_prototype;

// The type the prototype gives `field`, or nullptr when it names none.
const FieldType* field_type(const Prototype& prototype, std::string_view field);

// Pairs of a misspelt key and its right form.
using KeyFixes = std::vector<std::pair<std::string_view, std::string_view>>;

// Water_Corection -> Water_Correction, as older plant controls write it.
extern const KeyFixes batch_request_fixes;

// The 500 material prefixes: Aggregate0..Aggregate99, Addition0..99,
// Admixture0..99, Cement0..99, Water0..99 (indices without leading zeros).
// The order is the order in which a record lists its materials.
std::vector<std::string> generate_material_prefixes();

// The same prefixes, in the same order, as a map from prefix to its kind
// ("Aggregate", "Addition", "Admixture", "Cement" or "Water").
Record generate_material_prefixes_with_types();

// A new map of the section's entries (`d`, a map of texts) in which every
// material key, a prefix, "_" and a non-empty field name (Aggregate3_Weight,
// Water0_Silo_Major), is moved into the sub-map of its prefix under its field
// name; a sub-map stands where its first key stood. Every other entry is
// copied unchanged, a key that is a bare prefix (Aggregate0) included.
// Matching is case-sensitive: Aggregate01_Weight, Aggregate100_Weight and
// aggregate3_Weight are no material keys; nor is Aggregate3_ (no field).
// With an explicit prefix list, the shortest prefix that ends before a "_"
// of the key wins. Throws Error(kInvalidArgument) when `d` is not a map, and
// Error(kParse) naming the key when a bare prefix and material keys of that
// prefix meet in one section.
Record deprefix_dict(const Record& d);
Record deprefix_dict(Record&& d);  // moves the values out of `d`
Record deprefix_dict(const Record& d, const std::vector<std::string>& prefixes);

// A deep copy of `d` in which, for each pair of `fixes`, the value of a
// misspelt key that stands without its right form moves to the right key,
// which becomes the last key. When both keys are present nothing changes.
// Throws Error(kInvalidArgument) when `d` is not a map.
Record fix_dict_keys(const Record& d, const KeyFixes& fixes);
void fix_dict_keys_in_place(Record& d, const KeyFixes& fixes);

// A new map with the values of `d` typed by `prototype`, keys in order:
//  - an empty text becomes null, whatever the key;
//  - a text in an integer field is read as an optional sign and decimal
//    digits with blanks around them (1.0, 1e3, 0x10 and 1_000 are no
//    integers; values beyond 64 bits are refused);
//  - a text in a double field has every "," replaced by "." and is read as
//    an optional sign, digits with an optional point and exponent, or inf,
//    infinity, nan in any case, blanks around (12,5 is 12.5; 1,000.5 fails);
//  - an integer in a double field becomes a double; every other value
//    (texts of text fields and unnamed fields, material sub-maps, numbers
//    already typed) is kept as it is.
// Throws Error(kParse) naming the key and the value when a text does not
// read as its field's type, and Error(kInvalidArgument) when `d` is not a
// map. Nothing partial is returned. The in-place form may leave `d` partly
// typed when it throws.
Record retype_dict(const Record& d, const Prototype& prototype);
void retype_dict_in_place(Record& d, const Prototype& prototype);

// The sub-maps of `d` under the keys of `keys`, in the order of `keys`;
// each receives `_k_orig` = its key, in place in `d` too, before it is
// copied into the list. Throws Error(kParse) naming the key and the value
// when such a key holds no map (a bare material prefix in a section), and
// Error(kInvalidArgument) when `d` is not a map.
Record collect_by_keys(Record& d, const std::vector<std::string>& keys);

// As collect_by_keys, but in the order of `d`'s entries.
Record collect_by_keys_(Record& d, const std::vector<std::string>& keys);

// A copy of the list `materials` in which every entry gains `_type`, the
// kind of its `_k_orig` in `prefixes_with_types` (the standard table when
// not given). Throws Error(kInvalidArgument) for an entry that is not a map,
// lacks `_k_orig` or names a prefix the table does not hold.
Record add_material_types(const Record& materials);
Record add_material_types(const Record& materials, const Record& prefixes_with_types);

// A copy of `d` whose material sub-maps (those under a material prefix) are
// taken out, in the order of the prefix list, typed by `material_prototype`
// (see retype_dict), marked with `_k_orig` and `_type`, and stored as the
// list `materials`, the last key; a map without materials gets an empty
// list. Throws as collect_by_keys and retype_dict do (a material field that
// does not convert is named by its full key, Cement0_Weight). The in-place
// form may leave `d` half collected when it throws.
Record collect_and_retype_materials(const Record& d, const Prototype& material_prototype);
void collect_and_retype_materials_in_place(Record& d,
                                           const Prototype& material_prototype);

}  // namespace korlib::comm
