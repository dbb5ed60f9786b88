// The application state of dosel (`glo`): filled once by start-up, then
// changed only by a save, which replaces one record of the placement table.
// The placement lock serialises every save with every other save and with
// every computation of fill data; readers on other threads hold it too.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "korlib/file.h"
#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace kordosel {

struct AppState {
  korlib::Record materials = korlib::Record::object();   // catalogue of start-up
  korlib::Record placements = korlib::Record::object();  // silo key -> placement record
  korlib::SiloToBin silo_to_bin;
  std::string placement_ini_fn;
  std::string material_ini_fn;
  // The placement file's bytes as dosel last read (start-up) or wrote them
  // (a save), nothing for a missing file; a save that finds other bytes
  // knows another program wrote the file. Unset until start-up read it.
  std::optional<std::optional<std::string>> placement_file_seen;
  // The placement file's stamp when its bytes were last found to be
  // placement_file_seen; none when it must be read to know.
  std::optional<korlib::FileStamp> placement_file_stamp;
};

extern AppState glo;

// Guards glo.placements and the placement and history files.
extern std::mutex placement_lock;

}  // namespace kordosel
