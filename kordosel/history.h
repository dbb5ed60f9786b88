// The placement history (one snapshot of the whole table per line, oldest
// first) as the operator page asks for it: the latest changes per silo and
// of the whole plant, kept in memory. Only the file's tail is read when a
// history is first asked for, and afterwards only the lines appended since,
// so that a history of years costs neither start-up time nor answer time.
// Safe from any thread: the memory has a lock of its own, and a line that a
// save is appending at that moment is taken in at the next question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "korlib/record.h"

namespace kordosel {

// The "source" of a history line for a change that dosel found in the
// placement file and did not make (an editor, the plant control, another
// tool). A line without "source" is a change made through dosel.
inline constexpr const char* kSourceFile = "file";

// Most changes kept per silo and for the whole plant: the most a question
// may ask for.
inline constexpr std::size_t kKeptChanges = 500;

// At most this much of the file's end is read when the history is first
// asked for: the changes further back are not offered (a silo that changed
// last long ago shows fewer changes), whatever the history's length.
inline constexpr std::uint64_t kHistoryTailBytes = 24 * 1024 * 1024;

// The newest `limit` changes (at most kKeptChanges), newest first: for each
// pair of consecutive snapshots, one change per silo whose record differs
// (only silo `silo` when it is not empty). Each change is an object
//   {"t": time of the later snapshot, "silo": key,
//    "changes": {field: [old, new], ...} for the fields that differ,
//    "_tag": placement_tag(after), "before": record, "after": record,
//    then, only where the later snapshot has them: "source", "operator"
//    (who was signed in) and "client" (the address the save came from)}
// where the records hold the six fields `type`, `silo_minor`,
// `substitution`, `name`, `name_long`, `subtype` (null where absent), so
// that "before" can be saved again as it stands. The first snapshot is the
// start, not a change. Lines that do not parse as a snapshot are skipped,
// and so is a last line not yet ended. A missing history gives an empty
// array; a history that cannot be read (no permission, a directory or a
// FIFO in its place: never waited for) throws korlib::Error (kIo) naming the
// file. Answered from memory: the file is checked by its identity and only
// lines appended since the last question are read; another file in its
// place (or one cut shorter) is read anew from its tail.
korlib::Record latest_changes(const std::string& history_fn, const std::string& silo,
                              std::size_t limit);
// The same as the JSON text the page receives.
std::string latest_changes_json(const std::string& history_fn, const std::string& silo,
                                std::size_t limit);

// The placements of the history's last snapshot; none for a missing history
// or one without a snapshot in its tail. Throws as latest_changes.
std::optional<korlib::Record> last_placements(const std::string& history_fn);

// Who made a change through dosel.
struct ChangeAuthor {
  std::string operator_name;  // the signed-in operator; empty: none
  std::string client;         // the page's client address; empty: not the page
};

// A history record of the current time and `placements`:
// {"t": now, "placements": placements}, then with `source` "source":
// source, then "operator" and "client" where `by` names them. Readers take
// a line without any of the last three as a change made through dosel by
// nobody named.
korlib::Record history_record(const korlib::Record& placements,
                              const char* source = nullptr, const ChangeAuthor& by = {});

}  // namespace kordosel
