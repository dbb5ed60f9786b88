// `kor ini FILE`: the INI document as the plant's programs read it, as one
// JSON object of sections (in file order, DEFAULT left out) of their values.
// `kor ini --rewrite FILE`: the document as the library writes it back, as
// cp1250 bytes on standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/utils/json_text.h"
#include "tools/kor/commands.h"

namespace kor {

namespace {

struct IniOptions {
  std::string file;
  bool rewrite = false;
};

constexpr std::size_t kFlushAt = 1 << 16;

void write_out(std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    korlib::throw_errno("standard output");
  }
  text.clear();
}

void run_ini(const IniOptions& options) {
  // The library reads a missing file as an empty document; an engineer who
  // names a file wants to hear that it is not there.
  struct stat st;
  if (::stat(options.file.c_str(), &st) != 0 ||
      ::access(options.file.c_str(), R_OK) != 0) {
    korlib::throw_errno(options.file + ": cannot read the file");
  }
  if (S_ISDIR(st.st_mode)) {
    throw korlib::Error(korlib::ErrorKind::kInvalidArgument,
                        options.file + ": is a directory, not an INI file");
  }
  const korlib::KorConfigParser ini(options.file);
  if (options.rewrite) {
    const std::string bytes = ini.to_bytes("cp1250", "standard output");
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      korlib::throw_errno("standard output");
    }
    return;
  }
  // The object of sections is written as it goes, in the one text form of
  // JSON values: a whole plant file held a second time as records, and
  // then as one line of text, would take several times its size in memory.
  std::string out = "{";
  bool first_section = true;
  for (const std::string& name : ini.sections()) {
    if (!first_section) out += ", ";
    first_section = false;
    korlib::write_json_string(name, out);
    out += ": {";
    bool first_entry = true;
    for (const auto& [key, value] : ini[name].items()) {
      if (!first_entry) out += ", ";
      first_entry = false;
      korlib::write_json_string(key, out);
      out += ": ";
      korlib::write_json_string(value, out);
    }
    out += '}';
    if (out.size() >= kFlushAt) write_out(out);
  }
  out += "}\n";
  write_out(out);
  if (std::fflush(stdout) != 0) korlib::throw_errno("standard output");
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
