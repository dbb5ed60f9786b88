// Saving a placement: the one way an operator's change reaches the placement
// file and its history. Thread-safe: every save holds the placement lock from
// the table update to the appended history record.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "kordosel/history.h"
#include "korlib/error.h"

#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace kordosel {

// Thrown by save_new_placement when the silo's record is no longer the one
// the caller saw: another operator or program changed the silo meanwhile.
class PlacementChanged : public korlib::Error {
 public:
  explicit PlacementChanged(const std::string& message)
      : korlib::Error(korlib::ErrorKind::kInvalidArgument, message) {}
};

// Replaces silo's record in glo.placements with `placement`, rewrites the
// placement file whole (through a temporary file beside it, flushed to disk,
// renamed over the file; sections that name no silo are written back as
// read) and appends {"t": now, "placements": table} to the history, flushed
// to the disk before the call returns. When the file on disk is no longer
// what dosel last read or wrote (another program changed it), its table
// becomes the one in memory and the base of the change, and a history line
// marks that change as found in the file (take_outside_change,
// outside_change.h). When the placement
// file cannot be written (a text cp1250 cannot
// carry, a full disk, a read-only file) the error reaches the caller and
// nothing changes: not the file, not the history, not the table in memory.
// A history file that cannot take a line (read-only, immutable, on a
// read-only file system, a directory, FIFO or symbolic link in its place)
// fails the save the same way, before the placement file is touched: it is
// opened for the append before anything changes. When only the history append itself
// fails (a disk that filled between the two steps), the file and the table hold the new
// record and the error reaches the caller. `placement_replaced`, when given,
// tells the caller whether the placement file already held the new table
// when the save ended, also when it throws.
// With `expected_tag`, the save goes ahead only while the silo's record in
// the table it changes still has that placement_tag (rules.h); otherwise it
// throws PlacementChanged and nothing changes; a silo that already holds
// `placement` is left as it is, nothing is written, and the call returns as
// saved (a page's save sent again after its answer was lost). Without it the
// save replaces whatever the silo holds, and always writes. `by` names who
// made the change in its history line.
void save_new_placement(const std::string& silo, const korlib::Record& placement,
                        const std::string& placement_ini_fn,
                        const std::string& placement_history_fn,
                        const korlib::SiloToBin& silo_to_bin,
                        bool* placement_replaced = nullptr,
                        const std::optional<std::string>& expected_tag = std::nullopt,
                        const ChangeAuthor& by = {});

// The placement table of the placement file (placements_from_ini_f with the
// mapping), and in `bytes` the file's bytes (nothing for a missing file)
// for glo.placement_file_seen. Throws what the reader throws.
korlib::Record read_placement_file(const std::string& placement_ini_fn,
                                   const korlib::SiloToBin& silo_to_bin,
                                   std::optional<std::string>& bytes);

// At start-up, with the table taken from the placement file: when the
// history's last record holds other placements (another program's change,
// or a save cut off between replacing the placement file and appending its
// line), appends one record of `placements` marked "source": "file" and
// logs a warning, so that history and file agree again. Only the history's
// tail is read (history.h); a history that cannot be read counts as
// different. Throws what append_history_record throws.
void bring_history_up_to_date(const std::string& placement_history_fn,
                              const korlib::Record& placements);

// What a failed save ran into, as the code the front ends explain it by:
// "conflict" (PlacementChanged), "invalid_value" (a value refused or not
// writable in the plant file), "locked" (a file or folder that may not be
// written: read-only, immutable, no permission), "disk_full" or "internal".
std::string save_failure_reason(std::exception_ptr e);

// Appends one history record of the current time and `placements`
// (history_record, history.h), with `source` where given.
void append_history_record(const std::string& placement_history_fn,
                           const korlib::Record& placements,
                           const char* source = nullptr);

}  // namespace kordosel
