// `kor ini FILE`: the INI document as the plant's programs read it, as one
// JSON object of sections (in file order, DEFAULT left out) of their values.
// `kor ini --rewrite FILE`: the document as the library writes it back, as
// cp1250 bytes on standard output.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "korlib/error.h"
#include "korlib/file.h"
#include "tools/kor/commands.h"
#include "tools/kor/ini_print.h"
#include "tools/kor/input_files.h"

namespace kor {

namespace {

struct IniOptions {
  std::string file;
  bool rewrite = false;
};

void run_ini(const IniOptions& options) {
  // The library reads a missing file as an empty document; an engineer who
  // names a file wants to hear that it is not there.
  require_readable_file(options.file, ", not an INI file");
  const IniForm form = options.rewrite ? IniForm::kRewrite : IniForm::kJson;
  std::optional<std::string> bytes = korlib::read_file_if_exists(options.file);
  if (!bytes) bytes.emplace();  // gone since: the library reads it as empty
  // A file that reads without error is printed as it is read, so that the
  // document of a large file is never built; any other goes the document's
  // way, which reports the error before anything is printed.
  if (!print_ini_streaming(*bytes, form, stdout)) {
    print_ini_document(*bytes, options.file, form, stdout);
  }
}

}  // namespace

void add_ini_command(CLI::App& app) {
  auto options = std::make_shared<IniOptions>();
  CLI::App* cmd = app.add_subcommand(
      "ini", "Print an INI file (cp1250) as JSON, or as the library rewrites it");
  cmd->add_option("FILE", options->file, "the INI file")->required();
  cmd->add_flag("--rewrite", options->rewrite,
                "print the file in the written layout (cp1250) instead of JSON");
  cmd->callback([options] { run_ini(*options); });
}

}  // namespace kor
