#include "kordosel/save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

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

}  // namespace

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
                        const korlib::SiloToBin& silo_to_bin, bool* placement_replaced) {
  if (placement_replaced) *placement_replaced = false;
  std::lock_guard lock(placement_lock);
  // The new table becomes the state's only once the placement file holds it,
  // so a write that fails leaves memory, file and history in agreement.
  Record table = glo.placements;
  table[silo] = placement;
  spdlog::info("new placement {} {}", silo, korlib::to_json_text(placement));
  check_history_writable(placement_history_fn);
  const auto before = file_identity(placement_ini_fn);
  try {
    korlib::placements_to_ini_f(table, placement_ini_fn, silo_to_bin);
  } catch (...) {
    // A failure after the rename (the directory flush) leaves the new file
    // in place: the plant control doses from it, so the state follows it.
    if (file_identity(placement_ini_fn) == before) throw;
    if (placement_replaced) *placement_replaced = true;
    glo.placements = std::move(table);
    throw;
  }
  if (placement_replaced) *placement_replaced = true;
  glo.placements = std::move(table);
  append_history_record(placement_history_fn, glo.placements);
}

}  // namespace kordosel
