// The latest changes of the placements, worked out from the placement
// history (one snapshot of the whole table per line, oldest first). The file
// is read from its end, so the last changes of a history of years cost a few
// blocks. Safe from any thread: it takes no lock, and a line that a save is
// appending at that moment is skipped as a damaged one.
#pragma once

#include <cstddef>
#include <string>

#include "korlib/record.h"

namespace kordosel {

// The newest `limit` changes, newest first: for each pair of consecutive
// snapshots, one change per silo whose record differs (only silo `silo`
// when it is not empty). Each change is an object
//   {"t": time of the later snapshot, "silo": key,
//    "changes": {field: [old, new], ...} for the fields that differ,
//    "before": record, "after": record, "_tag": placement_tag(after)}
// where the records hold the six fields `type`, `silo_minor`,
// `substitution`, `name`, `name_long`, `subtype` (null where absent), so
// that "before" can be saved again as it stands. The first snapshot is the
// start, not a change. Lines that do not parse as a snapshot are skipped. A
// missing history gives an empty array; a history that cannot be read throws
// korlib::Error (kIo) naming the file.
korlib::Record latest_changes(const std::string& history_fn, const std::string& silo,
                              std::size_t limit);

}  // namespace kordosel
