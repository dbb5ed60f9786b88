#include "kordosel/save.h"

#include <chrono>
#include <mutex>

#include <spdlog/spdlog.h>

#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/jsons.h"

namespace kordosel {

using korlib::Record;

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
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
                        const korlib::SiloToBin& silo_to_bin) {
  std::lock_guard lock(placement_lock);
  // The new table becomes the state's only once the placement file holds it,
  // so a write that fails leaves memory, file and history in agreement.
  Record table = glo.placements;
  table[silo] = placement;
  spdlog::info("new placement {} {}", silo, korlib::to_json_text(placement));
  korlib::placements_to_ini_f(table, placement_ini_fn, silo_to_bin);
  glo.placements = std::move(table);
  append_history_record(placement_history_fn, glo.placements);
}

}  // namespace kordosel
