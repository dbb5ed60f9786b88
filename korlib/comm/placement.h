// The placement file placemnt.ini: which material lies in which silo, which
// minor silo backs it and whether a substitute is allowed. Each silo is
// written twice, in the legacy section under the bin it discharges into
// ([Aggregate_Bin2_Silo1]) and in its silo section ([AggregateSilo1]). Pure
// functions over records and files; the caller serialises access to a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korlib/plant_names.h"
#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace korlib {

class KorConfigParser;

// Material subtype to material type, in this order.
extern const std::vector<std::pair<std::string_view, std::string_view>> subtype_to_type;

// The highest silo or bin number a plant can have: plant devices are
// numbered with at most two digits. Readers refuse higher numbers, so that a
// number never wraps onto another silo.
constexpr long long kMaxSiloNumber = 99;

// The type of a subtype from the table above, or nothing.
std::optional<std::string> type_of_subtype(std::string_view subtype);

// The first of Aggregate, Admixture, Cement, Lift, Miscellaneous, Mixer,
// Water that `k` begins with (case-sensitive), or nothing.
std::optional<std::string> get_material_type(std::string_view k);

// The value of the run of decimal digits that ends `k` ("Silo007" gives 7),
// or nothing when `k` ends in no digit. Runs too long for a 64-bit integer
// give nothing.
std::optional<long long> get_index(std::string_view k);

// The value, or nothing when the section or key is missing or the value is
// blank.
std::optional<std::string> ini_get_empty_to_none(const KorConfigParser& ini,
                                                 const std::string& section,
                                                 const std::string& key);

// Reads the placement table (silo key to placement record with the fields
// type, subtype, name, name_long, silo_minor, substitution) from `fn`; a
// missing file gives an empty table, a file that exists but cannot be read
// throws Error (kIo). Silo sections become records in file order; sections
// that name no silo (parse_silo_key) give no record. With a non-empty
// mapping, the legacy section of a silo's current bin replaces its silo
// section's record (the key keeps its position, or is added at the end);
// other legacy sections are ignored. Without a mapping every legacy section
// is ignored. Throws Error (kParse) naming the file and section when, with a
// mapping, a legacy section name does not read as <Type>_Bin<n>_Silo<m>, and
// naming the file, section and key when a silo or bin number (in a section
// name, or Silo_Minor) lies outside 0 to kMaxSiloNumber; INI errors pass
// through.
Record placements_from_ini_f(const std::string& fn,
                             const SiloToBin* silo_to_bin = nullptr);
Record placements_from_ini(const KorConfigParser& ini, const std::string& fn,
                           const SiloToBin* silo_to_bin);

// The placement file's bytes (cp1250) for the table: per record in order its
// legacy section (when the mapping holds the silo) and its silo section, each
// with Name, LongName, Type, Silo_Minor, Substitution (missing or null give
// an empty value, true/false give 1/0). Then, when `kept` is given (the
// placement file as it was read), every section of it that names no silo
// (not a silo section, not a legacy section) with its keys as read, so that
// notes and other programs' sections survive a save. Throws Error
// (kEncoding) for a text cp1250 cannot carry, and (kInvalidArgument) for a
// record that is not an object or whose key has no number or one beyond
// kMaxSiloNumber; nothing is written then.
std::string placements_to_ini_bytes(const Record& table, const SiloToBin& silo_to_bin,
                                    const KorConfigParser* kept = nullptr);

// Writes placements_to_ini_bytes, with the sections of the present file
// that name no silo kept, to `fn`, replacing the file in one step through a
// temporary file beside it (replace_file, korlib/file.h), so the plant
// control reads the old file or the new one, never a cut one. Throws as
// placements_to_ini_bytes and the reader of the present file (before
// anything is written) and Error (kIo) when the temporary file cannot be
// written or renamed; `fn` is then untouched.
void placements_to_ini_f(const Record& table, const std::string& fn,
                         const SiloToBin& silo_to_bin);

}  // namespace korlib
