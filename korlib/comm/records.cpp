/*
 * Turns an INI section of texts into a typed record through one shared sequence of steps. A
 * constant table entry per record kind says which steps run and with which field types, so the
 * public readers only pick an entry. The file forms load a parser and go the same way. An absent
 * section gives null rather than an error, and read_complete_ini uses that to leave such sections
 * out of its result.
 */
#include "korlib/comm/records.h"

#include <string_view>

#include "korlib/comm/record_types.h"
#include "korlib/comm/timestamp.h"
#include "korlib/dict_ini.h"
#include "korlib/error.h"

namespace korlib::comm {
namespace {

// What reading one record kind takes: which steps run, with which lists.
struct KindSteps {
  // Turns on two steps together: grouping the prefixed keys before conversion and gathering the
  // groups into a list after it.
  bool collects_materials;
  // Null means that this kind has no keys to repair.
  const KeyFixes* fixes;
  // Field types of the top level; read_kind dereferences it for every kind, so it must not be
  // null.
  const Prototype* prototype;
  // Field types inside a material. It may be null only where collects_materials is false, because
  // it is dereferenced whenever that flag is set.
  const Prototype* material_prototype;
  bool adds_timestamp;
};

// The values follow the order of the fields above. The lists are held by address, so an entry
// refers to the shared list and copies nothing.
const KindSteps kRecipe{true, nullptr, &recipe_prototype, &recipe_prototype_mat, false};
const KindSteps kOrder{false, nullptr, &order_prototype, nullptr, true};
const KindSteps kBatchRequest{true, &batch_request_fixes, &batch_request_prototype,
                              &batch_request_prototype_mat, true};
const KindSteps kBatchEvidence1{true, nullptr, &batch_evidence1_prototype,
                                &batch_evidence1_prototype_mat, true};
const KindSteps kBatchEvidence2{false, nullptr, &batch_evidence2_prototype, nullptr,
                                true};
const KindSteps kContinuousEvidence{true, nullptr, &continuous_evidence_prototype,
                                    &continuous_evidence_prototype_mat, true};
const KindSteps kInterruption{false, nullptr, &interruption_prototype, nullptr, false};
const KindSteps kProductionStart{false, nullptr, &production_start_prototype, nullptr,
                                 false};

Record read_kind(const KorConfigParser& ini, const std::string& section,
                 const KindSteps& steps) {
  // Tested before any work, so a missing section stays distinct from an empty one, which goes
  // through all the steps and gives a record.
  if (!ini.has_section(section)) return nullptr;
  try {
    Record d = Record::object();
    // Appending straight to the underlying container keeps the section's order, but it does not
    // look for an equal key, so it relies on items() giving each key once. The reference must not
    // be used after d is assigned anew below.
    auto& entries = d.get_ref<Record::object_t&>();
    for (auto& [key, value] : ini[section].items()) {
      entries.emplace_back(std::move(key), std::move(value));
    }
    // Grouping has to come first: Cement0_Weight with "312,5" becomes Cement0 holding Weight,
    // which lets the later material step convert it to 312.5 by the material's own field types.
    if (steps.collects_materials) d = deprefix_dict(d);
    // Field types are looked up by key, so a misspelt key must have its right name before the
    // conversion that follows.
    if (steps.fixes != nullptr) d = fix_dict_keys(d, *steps.fixes);
    d = retype_dict(d, *steps.prototype);
    // Converts the fields inside the groups, which the top-level conversion does not deal with,
    // and moves them to the end under `materials`.
    if (steps.collects_materials)
      d = collect_and_retype_materials(d, *steps.material_prototype);
    // Runs last, so an added `t` stands behind everything else, the materials included.
    if (steps.adds_timestamp) d = add_timestamp_if_not_present(d);
    return d;
  } catch (const Error& e) {
    // The steps know only keys and values, so the file and section are put in front here, as in
    // "comm.ini: section [Order]: ...". A parser without a source name gives just the section. The
    // kind is kept, but the new exception is a plain Error even if a derived one was caught.
    const std::string& file = ini.source_name();
    throw Error(e.kind(), (file.empty() ? "" : file + ": ") + "section [" + section +
                              "]: " + e.what());
  }
}

Record read_kind_f(const std::string& path, const std::string& section,
                   const KindSteps& steps) {
  // The temporary parser lives until read_kind has returned. Its loading lies outside the try
  // block there, so errors from loading arrive without the section prefix.
  return read_kind(KorConfigParser(path), section, steps);
}

}  // namespace

Record recipe_from_ini(const KorConfigParser& ini, const std::string& section) {
  return read_kind(ini, section, kRecipe);
}
Record recipe_from_ini_f(const std::string& path, const std::string& section) {
  return read_kind_f(path, section, kRecipe);
}

Record order_from_ini(const KorConfigParser& ini, const std::string& section) {
  return read_kind(ini, section, kOrder);
}
Record order_from_ini_f(const std::string& path, const std::string& section) {
  return read_kind_f(path, section, kOrder);
}

Record batch_request_from_ini(const KorConfigParser& ini, const std::string& section) {
  return read_kind(ini, section, kBatchRequest);
}
Record batch_request_from_ini_f(const std::string& path, const std::string& section) {
  return read_kind_f(path, section, kBatchRequest);
}

Record batch_evidence1_from_ini(const KorConfigParser& ini, const std::string& section) {
  return read_kind(ini, section, kBatchEvidence1);
}
Record batch_evidence1_from_ini_f(const std::string& path, const std::string& section) {
  return read_kind_f(path, section, kBatchEvidence1);
}

Record batch_evidence2_from_ini(const KorConfigParser& ini, const std::string& section) {
  return read_kind(ini, section, kBatchEvidence2);
}
Record batch_evidence2_from_ini_f(const std::string& path, const std::string& section) {
  return read_kind_f(path, section, kBatchEvidence2);
}

Record continuous_evidence_from_ini(const KorConfigParser& ini,
                                    const std::string& section) {
  return read_kind(ini, section, kContinuousEvidence);
}
Record continuous_evidence_from_ini_f(const std::string& path,
                                      const std::string& section) {
  return read_kind_f(path, section, kContinuousEvidence);
}

// This kind and production start use neither materials nor a time stamp, so their fields are only
// converted.
Record interruption_from_ini(const KorConfigParser& ini, const std::string& section) {
  return read_kind(ini, section, kInterruption);
}
Record interruption_from_ini_f(const std::string& path, const std::string& section) {
  return read_kind_f(path, section, kInterruption);
}

Record production_start_from_ini(const KorConfigParser& ini, const std::string& section) {
  return read_kind(ini, section, kProductionStart);
}
Record production_start_from_ini_f(const std::string& path, const std::string& section) {
  return read_kind_f(path, section, kProductionStart);
}

// The first section that fails ends the whole call with its error, and records already read are
// discarded with the local result.
Record read_complete_ini(const std::string& path) {
  const KorConfigParser ini(path);
  Record result = Record::object();
  // Default arguments do not apply through a function pointer, so each section name is spelled out
  // and has to match the default in the reader's declaration. The order of the rows is the order
  // of the result.
  const std::pair<const char*, Record (*)(const KorConfigParser&, const std::string&)>
      kinds[] = {
          {"Order", order_from_ini},
          {"Recipe", recipe_from_ini},
          {"Batch_Request", batch_request_from_ini},
          {"Batch_Evidence1", batch_evidence1_from_ini},
          {"Batch_Evidence2", batch_evidence2_from_ini},
      };
  for (const auto& [section, read] : kinds) {
    Record record = read(ini, section);
    // A null record means the section is absent, so its name is left out instead of being stored
    // with a null.
    if (!record.is_null()) result[section] = std::move(record);
  }
  return result;
}

}  // namespace korlib::comm
