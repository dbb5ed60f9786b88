// Saving a placement: the one way an operator's change reaches the placement
// file and its history. Thread-safe: every save holds the placement lock from
// the table update to the appended history record.
#pragma once

#include <string>

#include "korlib/record.h"
#include "korlib/utils/silo_to_bin.h"

namespace kordosel {

// Replaces silo's record in glo.placements with `placement`, rewrites the
// placement file whole (written to `placement_ini_fn` + "_", flushed to disk,
// renamed over the file) and appends {"t": now, "placements": table} to the
// history. When the placement file cannot be written (a text cp1250 cannot
// carry, a full disk, a read-only file) the error reaches the caller and
// nothing changes: not the file, not the history, not the table in memory.
// A history file that cannot be written (read-only, immutable, on a
// read-only file system) fails the save the same way, before the placement
// file is touched. When only the history append itself fails (a disk that
// filled between the two steps), the file and the table hold the new
// record and the error reaches the caller. `placement_replaced`, when given,
// tells the caller whether the placement file already held the new table
// when the save ended, also when it throws.
void save_new_placement(const std::string& silo, const korlib::Record& placement,
                        const std::string& placement_ini_fn,
                        const std::string& placement_history_fn,
                        const korlib::SiloToBin& silo_to_bin,
                        bool* placement_replaced = nullptr);

// Appends one history record of the current time and `placements`.
void append_history_record(const std::string& placement_history_fn,
                           const korlib::Record& placements);

}  // namespace kordosel
