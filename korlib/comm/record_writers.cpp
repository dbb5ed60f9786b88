/*
 * Flattens a record into key and text pairs and hands them to an INI section in one call. The
 * pairs are gathered in a local list first, so a malformed record throws before the parser is
 * touched. The file form wraps this between loading the whole document and writing it back, which
 * is how other sections survive. The functions for the single record kinds only forward to these
 * two and differ in the default section their declarations give.
 */
#include "korlib/comm/record_writers.h"

#include <utility>
#include <vector>

#include "korlib/dict_ini.h"
#include "korlib/error.h"
#include "korlib/utils/helpers.h"

namespace korlib::comm {
namespace {

using Entries = std::vector<std::pair<std::string, Record>>;

// The material entry's keys and text forms, appended to `out`.
void add_material(const Record& material, const std::string& section, Entries& out) {
  // The map test is repeated first in the condition below, so the iterator is compared and read
  // only when it belongs to a map.
  const auto origin = material.is_object() ? material.find("_k_orig") : material.end();
  if (!material.is_object() || origin == material.end() || !origin->is_string()) {
    throw Error(ErrorKind::kInvalidArgument,
                "section [" + section +
                    "]: a material entry needs a map with a text _k_orig, got " +
                    str2(material));
  }
  // This refers to the text inside the entry, which is not changed while the loop runs.
  const std::string& prefix = origin->get_ref<const std::string&>();
  for (auto it = material.begin(); it != material.end(); ++it) {
    // Leaves out the marks that reading added, such as _k_orig and _type. With the origin Cement0,
    // a field Weight of 312.5 becomes the pair Cement0_Weight and "312.5".
    if (it.key().starts_with('_')) continue;
    out.emplace_back(prefix + "_" + it.key(), str2(it.value()));
  }
}

}  // namespace

void dict_to_ini(const Record& material, KorConfigParser& ini,
                 const std::string& section) {
  // This test has to stay in front of set_entries, which generic_to_ini relies on to add a missing
  // section. It also runs before the entry is examined, so a missing section is reported even if
  // the entry is malformed too.
  if (!ini.contains(section)) {
    throw NoSectionError(
        ErrorKind::kNotFound,
        "no section [" + section + "] to write the " + "material entry into");
  }
  Entries entries;
  add_material(material, section, entries);
  set_entries(ini, section, entries);
}

void generic_to_ini(const Record& record, KorConfigParser& ini,
                    const std::string& section) {
  // The loop below asks each element for its key, which only a map can give.
  if (!record.is_object()) {
    throw Error(
        ErrorKind::kInvalidArgument,
        "section [" + section + "]: a record must be a map, got " + record.type_name());
  }
  Entries entries;
  for (auto it = record.begin(); it != record.end(); ++it) {
    const Record& value = it.value();
    // The test looks at the value, not the key: a list under any name is taken as materials and
    // its key is dropped. The pairs land where the list stood in the record, and an empty list
    // adds none.
    if (value.is_array()) {
      // If a later entry is refused, the pairs of the earlier ones are lost with the local list
      // and nothing reaches the parser.
      for (const Record& material : value) add_material(material, section, entries);
      continue;
    }
    // Lists were dealt with above, so only a value of another type gets here, for example the text
    // "Cement0".
    if (it.key() == "materials") {
      // A null list of materials has nothing to write; anything else in its
      // place would be lost without a word.
      if (value.is_null()) continue;
      throw Error(ErrorKind::kInvalidArgument, "section [" + section +
                                                   "]: materials must be a list, got " +
                                                   value.type_name());
    }
    entries.emplace_back(it.key(), str2(value));
  }
  // The only step that changes the parser; keep it after the loop so that a refused record leaves
  // no partial result.
  set_entries(ini, section, entries);
}

void generic_to_ini_f(const Record& record, const std::string& path,
                      const std::string& section) {
  // Loading comes first because write_file replaces the whole document, and whatever was not
  // loaded would be gone. An exception in either of the first two steps leaves the file untouched,
  // since writing comes last.
  KorConfigParser ini(path);
  generic_to_ini(record, ini, section);
  ini.write_file(path);
}

void batch_evidence1_to_ini(const Record& record, KorConfigParser& ini,
                            const std::string& section) {
  generic_to_ini(record, ini, section);
}
void batch_evidence1_to_ini_f(const Record& record, const std::string& path,
                              const std::string& section) {
  generic_to_ini_f(record, path, section);
}
void batch_evidence2_to_ini(const Record& record, KorConfigParser& ini,
                            const std::string& section) {
  generic_to_ini(record, ini, section);
}
void batch_evidence2_to_ini_f(const Record& record, const std::string& path,
                              const std::string& section) {
  generic_to_ini_f(record, path, section);
}
void batch_request_to_ini(const Record& record, KorConfigParser& ini,
                          const std::string& section) {
  generic_to_ini(record, ini, section);
}
void batch_request_to_ini_f(const Record& record, const std::string& path,
                            const std::string& section) {
  generic_to_ini_f(record, path, section);
}
void order_to_ini(const Record& record, KorConfigParser& ini,
                  const std::string& section) {
  generic_to_ini(record, ini, section);
}
void order_to_ini_f(const Record& record, const std::string& path,
                    const std::string& section) {
  generic_to_ini_f(record, path, section);
}
void recipe_to_ini(const Record& record, KorConfigParser& ini,
                   const std::string& section) {
  generic_to_ini(record, ini, section);
}
void recipe_to_ini_f(const Record& record, const std::string& path,
                     const std::string& section) {
  generic_to_ini_f(record, path, section);
}
// Interruption and production start have only the file form here; a caller with a parser in hand
// can use generic_to_ini with the section's name.
void interruption_to_ini_f(const Record& record, const std::string& path,
                           const std::string& section) {
  generic_to_ini_f(record, path, section);
}
void production_start_to_ini_f(const Record& record, const std::string& path,
                               const std::string& section) {
  generic_to_ini_f(record, path, section);
}

}  // namespace korlib::comm
