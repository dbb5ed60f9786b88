/*
 * Reads and writes a table of silo keys with their placement records, and holds name helpers that
 * parameters.cpp uses too. Reading takes two passes: silo sections first, then, with a mapping,
 * the legacy sections of each silo's current bin, which replace the records of the first pass.
 * Writing puts each record under both names, or under the silo name alone when the mapping lacks
 * the silo, and then copies the kept sections that name no silo. The bytes are complete before the
 * file is replaced.
 */
#include "korlib/comm/placement.h"

#include <charconv>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"

namespace korlib {

// The lookup is by exact name. Several subtypes can share a type: CleanWater and RecycledWater are
// both Water, and Addition is Cement.
const std::vector<std::pair<std::string_view, std::string_view>> subtype_to_type = {
    {"Addition", "Cement"}, {"Admixture", "Admixture"}, {"Aggregate", "Aggregate"},
    {"Cement", "Cement"},   {"CleanWater", "Water"},    {"RecycledWater", "Water"},
    {"Water", "Water"},
};

namespace {

// Pairs of file key and record field, written in this order. The file key Type carries the
// subtype; the type itself is found only in the section name. record_from_section spells out the
// same names, so a new field has to be added in both places.
const char* const kFileKeys[][2] = {{"Name", "name"},
                                    {"LongName", "name_long"},
                                    {"Type", "subtype"},
                                    {"Silo_Minor", "silo_minor"},
                                    {"Substitution", "substitution"}};

// A missing value becomes null and not a left-out field, so each record read from the file has the
// same fields.
Record opt_text(const std::optional<std::string>& v) { return v ? Record(*v) : Record(); }

Record opt_int(const std::optional<std::int64_t>& v) { return v ? Record(*v) : Record(); }

// Takes the number before any narrowing, so the message shows it as the file has it.
[[noreturn]] void out_of_range(const std::string& where, const char* what, long long n) {
  throw Error(ErrorKind::kParse, where + ": " + what + " number " + std::to_string(n) +
                                     " is out of range (0 to " +
                                     std::to_string(kMaxSiloNumber) + ")");
}

// The placement record of one section, `type` given by the caller.
Record record_from_section(const KorConfigParser& ini, const std::string& fn,
                           const std::string& section, Record type) {
  Record rec = Record::object();
  rec["type"] = std::move(type);
  rec["subtype"] = opt_text(ini_get_empty_to_none(ini, section, "Type"));
  rec["name"] = opt_text(ini_get_empty_to_none(ini, section, "Name"));
  rec["name_long"] = opt_text(ini_get_empty_to_none(ini, section, "LongName"));
  const auto minor = ini.getint(section, "Silo_Minor", std::nullopt);
  // 0 and 99 pass, -1 and 100 are refused, and a missing value stays null. Substitution below has
  // no such range check.
  if (minor && (*minor < 0 || *minor > kMaxSiloNumber)) {
    out_of_range(fn + ": section [" + section + "], key Silo_Minor", "silo", *minor);
  }
  rec["silo_minor"] = opt_int(minor);
  rec["substitution"] = opt_int(ini.getint(section, "Substitution", std::nullopt));
  return rec;
}

[[noreturn]] void bad_legacy(const std::string& fn, const std::string& section) {
  throw Error(ErrorKind::kParse, fn + ": placement section [" + section +
                                     "] is not of the form <Type>_Bin<n>_Silo<m>");
}

}  // namespace

std::optional<std::string> type_of_subtype(std::string_view subtype) {
  for (const auto& [sub, type] : subtype_to_type) {
    if (sub == subtype) return std::string(type);
  }
  return std::nullopt;
}

std::optional<std::string> get_material_type(std::string_view k) {
  for (std::string_view t :
       {"Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer", "Water"}) {
    // substr stops at the end of a short key, so "Mix" is compared as it is and does not match. No
    // name in the list begins another, so their order does not affect the result.
    if (k.substr(0, t.size()) == t) return std::string(t);
  }
  return std::nullopt;
}

std::optional<long long> get_index(std::string_view k) {
  // Walks back from the end, so only the last run of digits counts: "Bin2Silo13" gives 13. A minus
  // sign is no digit and ends the run, so the result is never negative.
  std::size_t start = k.size();
  while (start > 0 && k[start - 1] >= '0' && k[start - 1] <= '9') --start;
  if (start == k.size()) return std::nullopt;
  long long v = 0;
  const auto res = std::from_chars(k.data() + start, k.data() + k.size(), v);
  if (res.ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::string> ini_get_empty_to_none(const KorConfigParser& ini,
                                                 const std::string& section,
                                                 const std::string& key) {
  auto v = ini.get(section, key, std::nullopt);
  if (!v) return std::nullopt;
  // The blanks serve only for this test. A value with any other character is returned with its
  // blanks as they are.
  if (v->find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
  return v;
}

Record placements_from_ini(const KorConfigParser& ini, const std::string& fn,
                           const SiloToBin* silo_to_bin) {
  Record table = Record::object();
  const auto sections = ini.sections();
  for (const auto& section : sections) {
    // Legacy sections wait for the second pass, so that they win over the silo section wherever
    // they stand in the file.
    if (is_legacy_silo_section(section)) continue;
    const auto key = parse_silo_key(section);
    if (!key) continue;  // names no silo: no placement (the writer keeps it)
    if (key->number > kMaxSiloNumber) {
      out_of_range(fn + ": section [" + section + "]", "silo", key->number);
    }
    // Section names are distinct within a document: appended without a
    // lookup.
    table.get_ref<Record::object_t&>().emplace_back(
        section, record_from_section(ini, fn, section, key->type));
  }
  // Without a mapping nothing tells which bin is current. The legacy names are then not even
  // parsed, so a malformed one raises no error here.
  if (!silo_to_bin || silo_to_bin->empty()) return table;

  for (const auto& section : sections) {
    if (!is_legacy_silo_section(section)) continue;
    const auto legacy = parse_legacy_silo_section(section);
    if (!legacy) bad_legacy(fn, section);
    const std::string& type = legacy->type;
    const long long bin = legacy->bin;
    const long long silo = legacy->silo;
    // Checked before the mapping is asked, so a number out of range is an error even in a section
    // that would have been ignored. It also keeps the cast to int below from changing the number.
    if (silo < 0 || silo > kMaxSiloNumber) {
      out_of_range(fn + ": section [" + section + "]", "silo", silo);
    }
    if (bin < 0 || bin > kMaxSiloNumber) {
      out_of_range(fn + ": section [" + section + "]", "bin", bin);
    }
    const auto mapped = silo_to_bin->bin(type, static_cast<int>(silo));
    // When the mapping puts Aggregate silo 1 under bin 2, [Aggregate_Bin2_Silo1] goes on and
    // [Aggregate_Bin1_Silo1] is left out, as is a silo the mapping does not hold.
    if (!mapped || *mapped != bin) continue;
    // The record is replaced whole, not field by field: a blank Name here gives null even when the
    // silo section had a name.
    table[silo_key(type, silo)] = record_from_section(ini, fn, section, type);
  }
  return table;
}

Record placements_from_ini_f(const std::string& fn, const SiloToBin* silo_to_bin) {
  const KorConfigParser ini(fn);
  return placements_from_ini(ini, fn, silo_to_bin);
}

std::string placements_to_ini_bytes(const Record& table, const SiloToBin& silo_to_bin,
                                    const KorConfigParser* kept) {
  KorConfigParser ini;
  for (const auto& [k, rec] : table.items()) {
    if (!rec.is_object()) {
      throw Error(ErrorKind::kInvalidArgument, "placement of " + k + " is not a record");
    }
    const auto type_it = rec.find("type");
    const std::string type =
        type_it != rec.end() && type_it->is_string() ? type_it->get<std::string>() : "";
    const auto index = get_index(k);
    if (!index) {
      throw Error(ErrorKind::kInvalidArgument,
                  "placement key " + k + " names no silo number");
    }
    // Only the upper bound needs a test, as get_index gives no negative number.
    if (*index > kMaxSiloNumber) {
      throw Error(ErrorKind::kInvalidArgument,
                  "placement key " + k + ": silo number " + std::to_string(*index) +
                      " is out of range (0 to " + std::to_string(kMaxSiloNumber) + ")");
    }
    std::vector<std::string> sections;
    if (const auto bin = silo_to_bin.bin(type, static_cast<int>(*index))) {
      sections.push_back(legacy_silo_section(type, *bin, *index));
    }
    // The section name is built from the record's type and the number; the table key itself
    // supplies nothing but that number.
    sections.push_back(silo_key(type, *index));
    for (const auto& section : sections) {
      if (!ini.has_section(section)) ini.add_section(section);
      for (const auto& [file_key, field] : kFileKeys) {
        const auto it = rec.find(field);
        // A missing field is written as an empty value too, so each section carries the full set
        // of keys.
        ini.set(section, file_key, it == rec.end() ? Record() : *it);
      }
    }
  }
  if (kept) {
    // Sections that name no silo are no placements; they go back as read.
    for (const auto& section : kept->sections()) {
      // For silos the table alone decides: a silo section of the old file whose record is gone
      // from the table is not copied back.
      if (names_silo(section) || ini.has_section(section)) continue;
      ini.add_section(section);
      for (const auto& [key, value] : (*kept)[section].items())
        ini.set(section, key, value);
    }
  }
  return ini.to_bytes("cp1250");
}

void placements_to_ini_f(const Record& table, const std::string& fn,
                         const SiloToBin& silo_to_bin) {
  // Read before anything is replaced. If the present file cannot be read, the error ends the save
  // here, and the sections to be kept are not lost.
  const KorConfigParser present(fn);
  replace_file(fn, placements_to_ini_bytes(table, silo_to_bin, &present));
}

}  // namespace korlib
