#include "kordosel/save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kordosel/rules.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"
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
    const std::filesystem::path dir =
        std::filesystem::path(placement_history_fn).parent_path();
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) == 0) return;
  }
  korlib::throw_errno(placement_history_fn + ": cannot append a line");
}

// The device and inode of `path`, (0, 0) when it does not exist: a file
// replaced by a rename has another inode.
std::pair<dev_t, ino_t> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// A placement record as the placement file carries it: the six fields,
// missing ones as null, a true/false substitution as 1/0. Records saved by a
// front end carry fewer fields or another order than those read back.
std::vector<Record> as_in_file(const Record& rec) {
  std::vector<Record> out;
  for (const char* field :
       {"type", "subtype", "name", "name_long", "silo_minor", "substitution"}) {
    const auto it = rec.is_object() ? rec.find(field) : rec.end();
    Record v = it == rec.end() ? Record() : *it;
    if (v.is_boolean()) v = v.get<bool>() ? 1 : 0;
    out.push_back(std::move(v));
  }
  return out;
}

bool same_placements(const Record& a, const Record& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  for (const auto& [k, rec] : a.items()) {
    const auto other = b.find(k);
    if (other == b.end() || as_in_file(rec) != as_in_file(*other)) return false;
  }
  return true;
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
    auto records = korlib::read_jsons(placement_history_fn);
    while (auto r = records.next()) last = std::move(r);
  } catch (const korlib::Error& e) {
    spdlog::warn("placement history cannot be read to its end ({})", e.what());
  }
  const Record* last_placements = nullptr;
  if (last && last->is_object() && last->contains("placements")) {
    last_placements = &(*last)["placements"];
  }
  if (last_placements && same_placements(*last_placements, placements)) return;
  spdlog::warn(
      "placement history does not end with the placements of the placement file, "
      "appending them");
  append_history_record(placement_history_fn, placements);
}

std::string save_failure_reason(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const PlacementChanged&) {
    return "conflict";
  } catch (const korlib::Error& ex) {
    if (ex.kind() != korlib::ErrorKind::kIo) return "invalid_value";
    switch (ex.system_error()) {
      case ENOSPC:
      case EDQUOT:
        return "disk_full";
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
                           const Record& placements) {
  Record rec = Record::object();
  rec["t"] = now_seconds();
  rec["placements"] = placements;
  korlib::append_to_jsons(placement_history_fn, rec);
}

void save_new_placement(const std::string& silo, const Record& placement,
                        const std::string& placement_ini_fn,
                        const std::string& placement_history_fn,
                        const korlib::SiloToBin& silo_to_bin, bool* placement_replaced,
                        const std::optional<std::string>& expected_tag) {
  if (placement_replaced) *placement_replaced = false;
  std::lock_guard lock(placement_lock);
  // The new table becomes the state's only once the placement file holds it,
  // so a write that fails leaves memory, file and history in agreement.
  const std::optional<std::string> on_disk =
      korlib::read_file_if_exists(placement_ini_fn);
  const auto present =
      on_disk ? korlib::KorConfigParser::from_bytes(*on_disk, placement_ini_fn)
              : korlib::KorConfigParser();
  Record table = glo.placements;
  if (glo.placement_file_seen && *glo.placement_file_seen != on_disk) {
    // Another program wrote the file: its table is the base of this change,
    // so that the change of one silo never undoes its change of another.
    spdlog::warn("{} was changed by another program; saving the change on top of it",
                 placement_ini_fn);
    table = korlib::placements_from_ini(present, placement_ini_fn, &silo_to_bin);
  }
  if (expected_tag) check_unchanged(silo, table, *expected_tag);
  table[silo] = placement;
  spdlog::info("new placement {} {}", silo, korlib::to_json_text(placement));
  check_history_writable(placement_history_fn);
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
  append_history_record(placement_history_fn, glo.placements);
}

}  // namespace kordosel
