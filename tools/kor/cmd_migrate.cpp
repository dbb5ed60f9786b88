// `kor migrate --base-ini B --parameters-ini P --settings-ini S
// [--placement-ini F] --out FILE [--json] [--force]`: moves a legacy plant to
// its structure file. Derives and checks the structure, writes it to FILE
// one node per block (only when the check passes; never over an existing
// file without --force; through a temporary file, so FILE is whole or not
// there), and prints what the move changes for the operator: as text, or
// with --json as one JSON value.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"
#include "korlib/platform/directory.h"
#include "korlib/platform/line_end.h"
#include "korlib/silo_to_bin.h"
#include "korlib/structure/structure_file.h"
#include "tools/kor/commands.h"
#include "tools/kor/input_files.h"
#include "tools/kor/migration_report.h"
#include "tools/kor/plant_structure.h"

namespace kor {

namespace {

struct MigrateOptions {
  LegacyFiles legacy;
  std::string placement_ini;
  std::string out;
  bool json = false;
  bool force = false;
};

// Copies the records the process log takes at INFO and above while it
// lives, as "LEVEL: message" lines, for the report; the log's own sinks
// still get them.
class LogCopy {
 public:
  LogCopy() : sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(text_)) {
    sink_->set_pattern("%^%l%$: %v");
    sink_->set_level(spdlog::level::info);
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~LogCopy() {
    auto& sinks = spdlog::default_logger()->sinks();
    std::erase(sinks, sink_);
  }
  LogCopy(const LogCopy&) = delete;
  LogCopy& operator=(const LogCopy&) = delete;

  korlib::Record lines() const {
    korlib::Record out = korlib::Record::array();
    std::istringstream in(text_.str());
    for (std::string line; std::getline(in, line);) {
      // The log ends its records with the system's line end (CR LF on
      // Windows); a message in the report carries none of it.
      if (line.ends_with('\r')) line.pop_back();
      out.push_back(upper_level(line));
    }
    return out;
  }

 private:
  // The plant's log layout names levels in capitals.
  static std::string upper_level(std::string line) {
    const auto colon = line.find(':');
    for (std::size_t i = 0; i < colon && i < line.size(); ++i) {
      line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    }
    if (line.starts_with("WARN:")) line.replace(0, 4, "WARNING");
    return line;
  }

  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
};

korlib::Error exists_error(const MigrateOptions& o) {
  return korlib::Error(korlib::ErrorKind::kInvalidArgument,
                       o.out + ": the file exists; give --force to replace it");
}

// Refuses early, before the long work, when FILE is there already.
void refuse_existing(const MigrateOptions& o) {
  if (!o.force && korlib::path_kind(o.out) != korlib::PathKind::kNone) {
    throw exists_error(o);
  }
}

void run_migrate(const MigrateOptions& o) {
  refuse_existing(o);
  korlib::Record stru;
  korlib::Record messages;
  {
    LogCopy copy;
    stru = derive_checked_structure(o.legacy);
    messages = copy.lines();
  }
  const korlib::SiloToBin desktop = korlib::load_silo_to_bin_mapping(o.legacy.base_ini);
  const korlib::SiloToBin web = korlib::silo_to_bin_from_structure(stru);
  std::optional<std::string> placement;
  if (!o.placement_ini.empty()) {
    require_readable_file(o.placement_ini);
    require_placement_sections(korlib::KorConfigParser(o.placement_ini), o.placement_ini);
    placement = o.placement_ini;
  }
  const korlib::Record changes = migration_report(desktop, stru, web, placement);

  // Checked again at the write itself: the derivation may have taken a
  // while, and another engineer's file is not to be replaced unasked.
  korlib::FileReplacement out(o.out);
  // The JSON text has a line feed only between its lines (one inside a
  // text is an escape), so the plant's line end can take its place.
  out.append(korlib::with_system_line_ends(json_text_indented(stru, 2) + "\n"));
  if (o.force) {
    out.commit();
  } else if (!out.commit_if_absent()) {
    throw exists_error(o);
  }

  korlib::Record report = korlib::Record::object();
  report["written"] = o.out;
  report["nodes"] = stru.size();
  report["messages"] = messages;
  for (const auto& [key, value] : changes.items()) report[key] = value;
  if (o.json) {
    print_json(report);
  } else {
    print_text(report_text(report));
  }
}

}  // namespace

void add_migrate_command(CLI::App& app) {
  auto o = std::make_shared<MigrateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "migrate",
      "Write a legacy plant's checked structure file and report what the move to web "
      "mode changes");
  for (CLI::Option* option : add_legacy_options(cmd, o->legacy)) option->required();
  cmd->add_option("--placement-ini", o->placement_ini,
                  "the plant's placemnt.ini: report what the first save in web mode "
                  "does to it");
  cmd->add_option("--out", o->out, "the structure file to write")->required();
  cmd->add_flag("--json", o->json, "print the report as one JSON value");
  cmd->add_flag("--force", o->force, "replace FILE when it exists");
  cmd->callback([o] { run_migrate(*o); });
}

}  // namespace kor
