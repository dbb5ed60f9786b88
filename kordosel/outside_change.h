// Changes of the placement file that dosel did not make (an engineer's
// editor, the plant control, another tool). dosel takes the file's table as
// its own, so that the tag the page gets and the save's check both describe
// what the file holds, and records the change in the history as one found
// in the file, with the time it was found. Callers hold the placement lock.
#pragma once

#include <optional>
#include <string>

#include "korlib/ini.h"
#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace kordosel {

// Whether two placement tables hold the same records, whatever their field
// order and whether absent fields are missing or null (a true/false
// substitution is 1/0).
bool same_placements(const korlib::Record& a, const korlib::Record& b);

// Takes the placement file `placement_ini_fn` as just read (`on_disk`,
// nothing for a missing file, and `parsed`, its parsed document): when it
// is not what dosel last read or wrote (glo.placement_file_seen), its table
// (read with `silo_to_bin`) becomes glo.placements and its bytes
// glo.placement_file_seen,
// the change is logged at warning and, when the table differs, a history
// line with "source": "file" is appended to `history_fn`. Returns whether
// the file had changed. Does nothing before start-up has read the file.
// Throws what the reader throws (glo unchanged) and what the append throws
// (glo already changed).
bool take_outside_change(const std::string& placement_ini_fn,
                         const korlib::SiloToBin& silo_to_bin,
                         const std::optional<std::string>& on_disk,
                         const korlib::KorConfigParser& parsed,
                         const std::string& history_fn);

// For the fill data: takes an outside change of glo's placement file as
// take_outside_change does. The file is first checked by its stamp (device,
// inode, size, times) and read only when that is not the stamp it had when
// its bytes were last found unchanged, so that an unchanged file costs one
// status call. A history line that cannot be appended is logged at error,
// not thrown: the page must go on showing what the file holds. Throws what
// reading the file throws.
void follow_placement_file(const std::string& history_fn);

}  // namespace kordosel
