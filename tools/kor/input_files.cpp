/*
 * Refuses paths and INI files that a kor command cannot use, by throwing korlib::Error with a
 * message that begins with the path. The two path checks ask the file system and return nothing on
 * success. The placement check works on a file that is already parsed and tests its section names
 * with is_placement_section.
 */
#include "tools/kor/input_files.h"

#include <algorithm>
#include <cerrno>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"
#include "korlib/plant_names.h"
#include "korlib/platform/directory.h"

namespace kor {

// Through the file layer, which takes UTF-8 paths on every system, so that
// a plant folder with Czech letters is found on Windows too.
void require_readable_file(const std::string& path, std::string_view directory_note) {
  if (korlib::path_kind(path) == korlib::PathKind::kDirectory) {
    throw korlib::Error(korlib::ErrorKind::kInvalidArgument,
                        path + ": is a directory" + std::string(directory_note));
  }
  try {
    // The result is dropped: opening is the whole test, and the caller opens the file again to
    // read it.
    korlib::open_for_reading(path);
  } catch (const korlib::Error& e) {
    // With a system error number, posix_error builds the error from it; without one, the caught
    // kind and text are kept.
    if (e.system_error() != 0) {
      throw korlib::posix_error(path + ": cannot read the file", e.system_error());
    }
    throw korlib::Error(e.kind(), path + ": cannot read the file (" + e.what() + ")");
  }
}

void require_existing(const std::string& path) {
  if (korlib::path_kind(path) == korlib::PathKind::kNone) {
    throw korlib::posix_error(path + ": cannot read the file", ENOENT);
  }
}

bool is_placement_section(std::string_view section) {
  return korlib::names_silo(section);
}

void require_placement_sections(const korlib::KorConfigParser& ini,
                                const std::string& path) {
  const auto sections = ini.sections();
  // One silo section among others is enough to pass.
  if (!sections.empty() &&
      std::none_of(sections.begin(), sections.end(),
                   [](const std::string& s) { return is_placement_section(s); })) {
    throw korlib::Error(korlib::ErrorKind::kInvalidArgument,
                        path +
                            ": no silo section ([AggregateSilo1] or "
                            "[Aggregate_Bin1_Silo1]): not a placement file");
  }
}

}  // namespace kor
