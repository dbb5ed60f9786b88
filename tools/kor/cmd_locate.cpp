// `kor locate`: what each of the installation's standard location lists
// finds from the working directory, as one JSON object: a path for files and
// directories, a list of paths for the signal recordings, null when nothing
// is there.
#include <optional>
#include <string>
#include <vector>

#include "korlib/constants.h"
#include "korlib/utils/candidates.h"
#include "tools/kor/commands.h"

namespace kor {

namespace {

korlib::Record found(const std::optional<std::string>& path) {
  return path ? korlib::Record(*path) : korlib::Record(nullptr);
}

void run_locate() {
  using korlib::try_dir;
  using korlib::try_file;
  korlib::Record result = korlib::Record::object();
  result["BASE_INI_LOCATIONS"] = found(try_file(korlib::BASE_INI_LOCATIONS));
  result["MATERIAL_INI_LOCATIONS"] = found(try_file(korlib::MATERIAL_INI_LOCATIONS));
  result["PLACEMENT_INI_LOCATIONS"] = found(try_file(korlib::PLACEMENT_INI_LOCATIONS));
  result["PARAMETERS_INI_LOCATIONS"] = found(try_file(korlib::PARAMETERS_INI_LOCATIONS));
  result["SETTINGS_INI_LOCATIONS"] = found(try_file(korlib::SETTINGS_INI_LOCATIONS));
  result["PARAM_CAPTIONS_LOCATIONS"] = found(try_file(korlib::PARAM_CAPTIONS_LOCATIONS));
  const auto signals = korlib::try_file_glob(korlib::SIGNALS_DAT_LOCATIONS);
  result["SIGNALS_DAT_LOCATIONS"] = signals ? korlib::Record(*signals) : korlib::Record();
  result["CTR_MAN_LOCATIONS"] = found(try_dir(korlib::CTR_MAN_LOCATIONS));
  result["DIS_MAN_LOCATIONS"] = found(try_dir(korlib::DIS_MAN_LOCATIONS));
  result["MAN_CTR_LOCATIONS"] = found(try_dir(korlib::MAN_CTR_LOCATIONS));
  result["MAN_DIS_LOCATIONS"] = found(try_dir(korlib::MAN_DIS_LOCATIONS));
  print_json(result);
}

}  // namespace

void add_locate_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "locate", "Print what the installation's standard locations find from here");
  cmd->callback(run_locate);
}

}  // namespace kor
