// Saving a placement: the one way an operator's change reaches the placement
// file and its history. Thread-safe: every save holds the placement lock from
// the table update to the appended history record.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "korlib/error.h"

#include "korlib/record.h"
#include "korlib/utils/silo_to_bin.h"

namespace kordosel {

// Thrown by save_new_placement when the silo's record is no longer the one
// the caller saw: another operator or program changed the silo meanwhile.
class PlacementChanged : public korlib::Error {
 public:
  explicit PlacementChanged(const std::string& message)
      : korlib::Error(korlib::ErrorKind::kInvalidArgument, message) {}
};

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
// record and the error reaches the caller.
// With `expected_tag`, the save goes ahead only while the silo's record in
// the table it changes still has that placement_tag (rules.h); otherwise it
// throws PlacementChanged and nothing changes. Without it the save replaces
// whatever the silo holds.
void save_new_placement(const std::string& silo, const korlib::Record& placement,
                        const std::string& placement_ini_fn,
                        const std::string& placement_history_fn,
                        const korlib::SiloToBin& silo_to_bin,
                        const std::optional<std::string>& expected_tag = std::nullopt);

// What a failed save ran into, as the code the front ends explain it by:
// "conflict" (PlacementChanged), "invalid_value" (a value refused or not
// writable in the plant file), "locked" (a file or folder that may not be
// written: read-only, immutable, no permission), "disk_full" or "internal".
std::string save_failure_reason(std::exception_ptr e);

// Appends one history record of the current time and `placements`.
void append_history_record(const std::string& placement_history_fn,
                           const korlib::Record& placements);

}  // namespace kordosel
