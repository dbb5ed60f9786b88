#include "kordosel/plant_files.h"

#include <exception>
#include <vector>

#include <spdlog/spdlog.h>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/platform/process.h"

namespace kordosel {

namespace {

// A save writes its temporary file within a second; one a minute old
// belongs to a save that will never finish.
constexpr double kLeftTemporaryAge = 60;

}  // namespace

std::string current_user() { return korlib::current_user(); }

void prepare_placement_file(const std::string& placement_ini_fn) {
  try {
    for (const auto& left :
         korlib::remove_left_temporaries(placement_ini_fn, kLeftTemporaryAge)) {
      if (left.error.empty()) {
        spdlog::warn("removed {}, left {:.0f} s ago by a save that did not finish",
                     left.path, left.age_seconds);
      } else {
        spdlog::warn("cannot remove {}, left by a save that did not finish: {}",
                     left.path, left.error);
      }
    }
  } catch (const std::exception& e) {
    spdlog::warn("cannot look for temporary files of unfinished saves: {}", e.what());
  }
  try {
    korlib::check_replaceable(placement_ini_fn);
  } catch (const std::exception& e) {
    spdlog::warn("saving placements will fail: {} (dosel runs as user {})", e.what(),
                 current_user());
  }
}

}  // namespace kordosel
