#include "kordosel/save.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <spdlog/spdlog.h>

#include "kordosel/rules.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/jsons.h"

namespace kordosel {

using korlib::Record;

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Fails with Error (kIo) naming the file when the history cannot take a
// line: a read-only or immutable file, or a read-only file system. Checked
// before the placement file is replaced, so that such a history fails the
// save with nothing changed instead of after the plant already has the new
// placement. (A disk that fills between the two steps still fails the
// append afterwards; the append then leaves the history as it was.)
void check_history_writable(const std::string& placement_history_fn) {
  if (::access(placement_history_fn.c_str(), W_OK) == 0) return;
  if (errno == ENOENT) {
    // A missing history is created by the append: its folder must take it.
    std::string dir = std::filesystem::path(placement_history_fn).parent_path().string();
    if (dir.empty()) dir = ".";
    if (::access(dir.c_str(), W_OK | X_OK) == 0) return;
  }
  korlib::throw_errno(placement_history_fn + ": cannot append a line");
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

std::string save_failure_reason(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const PlacementChanged&) {
    return "conflict";
  } catch (const korlib::Error& ex) {
    if (ex.kind() != korlib::ErrorKind::kIo) return "invalid_value";
    // File errors carry the system's text of their errno (throw_errno).
    const std::string what = ex.what();
    const auto says = [&what](int code) {
      return what.find(std::strerror(code)) != std::string::npos;
    };
    if (says(ENOSPC) || says(EDQUOT)) return "disk_full";
    if (says(EACCES) || says(EPERM) || says(EROFS) || says(ETXTBSY)) return "locked";
    return "internal";
  } catch (...) {
    return "internal";
  }
}

void append_history_record(const std::string& placement_history_fn,
                           const Record& placements) {
  Record rec = Record::object();
  rec["t"] = now_seconds();
  rec["placements"] = placements;
  korlib::append_to_jsons(placement_history_fn, rec);
}

void save_new_placement(const std::string& silo, const Record& placement,
                        const std::string& placement_ini_fn,
                        const std::string& placement_history_fn,
                        const korlib::SiloToBin& silo_to_bin,
                        const std::optional<std::string>& expected_tag) {
  std::lock_guard lock(placement_lock);
  // The new table becomes the state's only once the placement file holds it,
  // so a write that fails leaves memory, file and history in agreement.
  Record table = glo.placements;
  if (expected_tag) check_unchanged(silo, table, *expected_tag);
  table[silo] = placement;
  spdlog::info("new placement {} {}", silo, korlib::to_json_text(placement));
  check_history_writable(placement_history_fn);
  korlib::placements_to_ini_f(table, placement_ini_fn, silo_to_bin);
  glo.placements = std::move(table);
  append_history_record(placement_history_fn, glo.placements);
}

}  // namespace kordosel
