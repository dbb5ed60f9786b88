#include "kordosel/save.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kordosel/history.h"
#include "kordosel/outside_change.h"
#include "kordosel/rules.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"
#include "korlib/platform/error_numbers.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/jsons.h"

namespace kordosel {

using korlib::Record;

namespace {

// The device and inode of `path`, (0, 0) when it cannot be read: a file
// replaced by a rename has another inode.
std::pair<std::uint64_t, std::uint64_t> file_identity(const std::string& path) {
  try {
    const korlib::UniqueFd fd = korlib::open_for_reading(path);
    const korlib::FileStamp stamp = korlib::stamp_of(fd.get(), path);
    return {stamp.device, stamp.inode};
  } catch (const korlib::Error&) {
    return {0, 0};
  }
}

// Throws PlacementChanged when silo's record in `table` is no longer the one
// tagged `expected_tag`.
void check_unchanged(const std::string& silo, const Record& table,
                     const std::string& expected_tag) {
  const auto it = table.find(silo);
  const std::string tag = placement_tag(it == table.end() ? Record() : *it);
  if (tag == expected_tag) return;
  throw PlacementChanged(
      "refused to save the placement of " + silo +
      ": the silo changed meanwhile (its record is now " +
      (it == table.end() ? std::string("empty") : korlib::to_json_text(*it)) + ", tag " +
      tag + ", the request expected tag " + expected_tag + ")");
}

}  // namespace

korlib::Record read_placement_file(const std::string& placement_ini_fn,
                                   const korlib::SiloToBin& silo_to_bin,
                                   std::optional<std::string>& bytes) {
  bytes = korlib::read_file_if_exists(placement_ini_fn);
  return korlib::placements_from_ini(
      bytes ? korlib::KorConfigParser::from_bytes(*bytes, placement_ini_fn)
            : korlib::KorConfigParser(),
      placement_ini_fn, &silo_to_bin);
}

void bring_history_up_to_date(const std::string& placement_history_fn,
                              const Record& placements) {
  std::optional<Record> last;
  try {
    last = last_placements(placement_history_fn);
  } catch (const korlib::Error& e) {
    spdlog::warn("placement history cannot be read ({})", e.what());
  }
  if (last && same_placements(*last, placements)) return;
  spdlog::warn(
      "placement history does not end with the placements of the placement file, "
      "appending them");
  // dosel did not make this change as far as its history knows: another
  // program's, or a save that a crash cut off before its history line.
  append_history_record(placement_history_fn, placements, kSourceFile);
}

std::string save_failure_reason(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const PlacementChanged&) {
    return "conflict";
  } catch (const korlib::Error& ex) {
    if (ex.kind() != korlib::ErrorKind::kIo) return "invalid_value";
    if (korlib::is_disk_full_error(ex.system_error())) return "disk_full";
    switch (ex.system_error()) {
      case EACCES:
      case EPERM:
      case EROFS:
      case ETXTBSY:
        return "locked";
      default:
        return "internal";
    }
  } catch (...) {
    return "internal";
  }
}

void append_history_record(const std::string& placement_history_fn,
                           const Record& placements, const char* source) {
  korlib::append_to_jsons(placement_history_fn, history_record(placements, source));
}

void save_new_placement(const std::string& silo, const Record& placement,
                        const std::string& placement_ini_fn,
                        const std::string& placement_history_fn,
                        const korlib::SiloToBin& silo_to_bin, bool* placement_replaced,
                        const std::optional<std::string>& expected_tag) {
  if (placement_replaced) *placement_replaced = false;
  std::lock_guard lock(placement_lock);
  // Opened before anything changes, exactly as the line is then appended: a
  // history that cannot take a line (locked, read-only, a directory, FIFO or
  // link in its place) refuses the save with nothing changed. (A disk that
  // fills between the two steps still fails the append afterwards; the
  // append then leaves the history as it was.)
  korlib::JsonsAppender history(placement_history_fn);
  // The new table becomes the state's only once the placement file holds it,
  // so a write that fails leaves memory, file and history in agreement.
  const std::optional<std::string> on_disk =
      korlib::read_file_if_exists(placement_ini_fn);
  const auto present =
      on_disk ? korlib::KorConfigParser::from_bytes(*on_disk, placement_ini_fn)
              : korlib::KorConfigParser();
  // Another program's change is the base of this one, so that the change of
  // one silo never undoes its change of another.
  take_outside_change(placement_ini_fn, silo_to_bin, on_disk, present,
                      placement_history_fn);
  Record table = glo.placements;
  if (expected_tag) {
    // A silo that already holds the record is saved: nothing to write. So a
    // save that timed out at the page but went through, sent again with
    // the tag of before, is answered as saved, not refused, and adds no
    // line.
    if (const auto it = table.find(silo);
        it != table.end() && placement_tag(*it) == placement_tag(placement)) {
      return;
    }
    check_unchanged(silo, table, *expected_tag);
  }
  table[silo] = placement;
  spdlog::info("new placement {} {}", silo, korlib::to_json_text(placement));
  std::string bytes = korlib::placements_to_ini_bytes(table, silo_to_bin, &present);
  const auto before = file_identity(placement_ini_fn);
  try {
    korlib::replace_file(placement_ini_fn, bytes);
  } catch (...) {
    // A failure after the rename (the directory flush) leaves the new file
    // in place: the plant control doses from it, so the state follows it.
    if (file_identity(placement_ini_fn) == before) throw;
    if (placement_replaced) *placement_replaced = true;
    glo.placements = std::move(table);
    glo.placement_file_seen = std::optional<std::string>(std::move(bytes));
    throw;
  }
  if (placement_replaced) *placement_replaced = true;
  glo.placements = std::move(table);
  glo.placement_file_seen = std::optional<std::string>(std::move(bytes));
  history.append(history_record(glo.placements));
}

}  // namespace kordosel
