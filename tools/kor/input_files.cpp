#include "tools/kor/input_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "korlib/error.h"
#include "korlib/ini.h"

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
  for (std::string_view type : {"Aggregate", "Cement", "Water", "Admixture"}) {
    if (!section.starts_with(type)) continue;
    std::string_view rest = section.substr(type.size());
    if (rest.starts_with("_Bin")) {
      rest.remove_prefix(4);
      const auto digits = rest.find_first_not_of("0123456789");
      if (digits == 0 || digits == std::string_view::npos) return false;
      rest.remove_prefix(digits);
      rest = rest.starts_with("_") ? rest.substr(1) : std::string_view();
    }
    if (!rest.starts_with("Silo") || rest.size() == 4) return false;
    return rest.substr(4).find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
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
