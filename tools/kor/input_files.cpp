#include "tools/kor/input_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/plant_names.h"

namespace kor {

void require_readable_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
    korlib::throw_errno(path + ": cannot read the file");
  }
  if (S_ISDIR(st.st_mode)) {
    throw korlib::Error(korlib::ErrorKind::kInvalidArgument, path + ": is a directory");
  }
}

bool is_placement_section(std::string_view section) {
  return korlib::names_silo(section);
}

void require_placement_sections(const korlib::KorConfigParser& ini,
                                const std::string& path) {
  const auto sections = ini.sections();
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
