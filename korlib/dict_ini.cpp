/*
 * Flattens records into a list of key and value pairs and stores that list in one INI section.
 * Each writer checks and flattens the whole record first, then hands the pairs to set_entries,
 * which tries them on a scratch parser before it touches the real one. An error while flattening
 * or trying therefore leaves the document as it was. The file forms load the file, run the
 * in-memory writer and write the document back only when that succeeded.
 */
#include "korlib/dict_ini.h"

#include "korlib/error.h"
#include "korlib/utils/helpers.h"

namespace korlib {

void set_entries(KorConfigParser& ini, const std::string& section,
                 const std::vector<std::pair<std::string, Record>>& entries) {
  KorConfigParser scratch;
  if (!scratch.contains(section)) scratch.add_section(section);
  for (const auto& [key, value] : entries) scratch.set(section, key, value);
  // Added only after every pair has passed, so a refused write leaves no empty section behind. An
  // empty list of pairs still adds a missing section.
  if (!ini.contains(section)) ini.add_section(section);
  for (const auto& [key, value] : entries) ini.set(section, key, value);
}

namespace utils {
namespace {

using Entries = std::vector<std::pair<std::string, Record>>;

void require_map(const Record& d, const char* what) {
  if (!d.is_object()) {
    throw Error(ErrorKind::kInvalidArgument,
                std::string(what) + ": expected a map, got " + d.type_name());
  }
}

// Lists and maps have no form in the dialect's set(): their JSON text.
Record settable(const Record& value) {
  return value.is_structured() ? Record(str2(value)) : value;
}

void add_flat(const Record& d, const std::optional<std::string>& prefix, Entries& out) {
  for (auto it = d.begin(); it != d.end(); ++it) {
    // Tests the record's own key, before any prefix. An empty prefix is not the same as none: it
    // would give "_Weight" instead of "Weight".
    if (it.key().starts_with('_')) continue;
    out.emplace_back(prefix ? *prefix + "_" + it.key() : it.key(), settable(it.value()));
  }
}

}  // namespace

void dict_to_ini(const Record& d, KorConfigParser& ini, const std::string& section,
                 const std::optional<std::string>& prefix) {
  require_map(d, "dict_to_ini");
  Entries entries;
  add_flat(d, prefix, entries);
  set_entries(ini, section, entries);
}

void nested_dict_to_ini(const Record& d, KorConfigParser& ini,
                        const std::string& section) {
  require_map(d, "nested_dict_to_ini");
  Entries entries;
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (it.key().starts_with('_')) continue;
    if (!it.value().is_array()) {
      entries.emplace_back(it.key(), settable(it.value()));
      continue;
    }
    for (const Record& material : it.value()) {
      const auto origin =
          material.is_object() ? material.find("_k_orig") : material.end();
      // The order matters: origin may be end(), which must not be dereferenced, so is_string()
      // comes last.
      if (!material.is_object() || origin == material.end() || !origin->is_string()) {
        throw Error(ErrorKind::kInvalidArgument,
                    "section [" + section + "], key " + it.key() +
                        ": a list element is no material entry with a _k_orig: " +
                        str2(material));
      }
      // The list's own key appears in no INI key, and _k_orig itself is left out by its
      // underscore.
      add_flat(material, origin->get<std::string>(), entries);
    }
  }
  set_entries(ini, section, entries);
}

void dict_to_ini_f(const Record& d, const std::string& path, const std::string& section,
                   const std::optional<std::string>& prefix) {
  KorConfigParser ini(path);
  dict_to_ini(d, ini, section, prefix);
  ini.write_file(path);
}

void nested_dict_to_ini_f(const Record& d, const std::string& path,
                          const std::string& section) {
  KorConfigParser ini(path);
  nested_dict_to_ini(d, ini, section);
  ini.write_file(path);
}

}  // namespace utils
}  // namespace korlib
