/*
 * Turns an INI document into an ordered record with one entry per section, each holding two copied
 * strings and the subtype found from the section's name. Loading by file name only parses, then
 * hands over to the same conversion. The first bad section throws, so no partial catalogue is
 * returned.
 */
#include "korlib/comm/materials.h"

#include <optional>
#include <utility>

#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/ini.h"

namespace korlib {

Record load_materials(const std::string& fn) {
  return materials_from_ini(KorConfigParser(fn), fn);
}

Record materials_from_ini(const KorConfigParser& ini, const std::string& fn) {
  Record materials = Record::object();
  materials.get_ref<Record::object_t&>().reserve(ini.sections().size());
  for (const auto& section : ini.sections()) {
    std::optional<std::string> subtype;
    // Only the prefix is tested, case-sensitively, and the first match wins, so table order
    // matters if one subtype begins another. With an entry Aggregate, Aggregate3 matches on its
    // first 9 characters; the rest goes unchecked.
    for (const auto& [sub, type] : subtype_to_type) {
      if (section.compare(0, sub.size(), sub) == 0) {
        subtype = std::string(sub);
        break;
      }
    }
    if (!subtype) {
      throw Error(ErrorKind::kParse, fn + ": material section [" + section +
                                         "] begins with no material subtype");
    }
    Record m = Record::object();
    auto& fields = m.get_ref<Record::object_t&>();
    // Room for the two copied keys plus subtype.
    fields.reserve(3);
    for (const auto& [key, field_name] :
         {std::pair{"Name", "name"}, std::pair{"LongName", "name_long"}}) {
      const auto value = ini.get(section, key, std::nullopt);
      if (!value) {
        throw Error(ErrorKind::kNotFound,
                    fn + ": material section [" + section + "] has no key " + key);
      }
      fields.emplace_back(field_name, std::move(*value));
    }
    fields.emplace_back("subtype", std::move(*subtype));
    // Section names are distinct within a document: appended without the
    // lookup that would make a large catalogue quadratic.
    materials.get_ref<Record::object_t&>().emplace_back(section, std::move(m));
  }
  return materials;
}

}  // namespace korlib
