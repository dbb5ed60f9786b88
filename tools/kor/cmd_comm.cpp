// `kor comm FILE`: the order, recipe, batch request and both batch evidence
// records of a communication file, as one JSON object (read_complete_ini).
// `kor comm FILE --kind K [--section S]`: one record of kind K (null when
// the section is missing).
// `kor comm --write FILE --kind K [--section S]`: writes the record given as
// JSON on standard input into FILE with that kind's writer (True/False);
// `kor comm --write FILE --section S --nested`: writes a plain record with
// the library's nested writer (1/0).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "korlib/comm/record_writers.h"
#include "korlib/comm/records.h"
#include "korlib/dict_ini.h"
#include "korlib/error.h"
#include "tools/kor/commands.h"
#include "tools/kor/input_files.h"

namespace kor {

namespace {

using korlib::Error;
using korlib::ErrorKind;
using korlib::Record;
namespace comm = korlib::comm;

struct CommOptions {
  std::string file;
  std::string write;
  std::string kind;
  std::string section;
  bool nested = false;
};

struct Kind {
  const char* section;
  Record (*read)(const std::string& path, const std::string& section);
  void (*write)(const Record& record, const std::string& path,
                const std::string& section);
};

const std::map<std::string, Kind>& kinds() {
  static const std::map<std::string, Kind> table = {
      {"order", {"Order", comm::order_from_ini_f, comm::order_to_ini_f}},
      {"recipe", {"Recipe", comm::recipe_from_ini_f, comm::recipe_to_ini_f}},
      {"batch_request",
       {"Batch_Request", comm::batch_request_from_ini_f, comm::batch_request_to_ini_f}},
      {"batch_evidence1",
       {"Batch_Evidence1", comm::batch_evidence1_from_ini_f,
        comm::batch_evidence1_to_ini_f}},
      {"batch_evidence2",
       {"Batch_Evidence2", comm::batch_evidence2_from_ini_f,
        comm::batch_evidence2_to_ini_f}},
      {"continuous_evidence",
       {"Continuous_Evidence", comm::continuous_evidence_from_ini_f, nullptr}},
      {"interruption",
       {"Interruption", comm::interruption_from_ini_f, comm::interruption_to_ini_f}},
      {"production_start",
       {"Production_Start", comm::production_start_from_ini_f,
        comm::production_start_to_ini_f}},
  };
  return table;
}

const Kind& kind_named(const std::string& name) {
  auto it = kinds().find(name);
  if (it == kinds().end()) {
    std::string known;
    for (const auto& [k, _] : kinds()) known += (known.empty() ? "" : ", ") + k;
    throw Error(ErrorKind::kInvalidArgument,
                "unknown record kind " + name + " (one of " + known + ")");
  }
  return it->second;
}

void run_read(const CommOptions& options) {
  // The library reads a missing file as no records; an engineer who names a
  // file wants to hear that it is not there.
  require_existing(options.file);
  if (options.kind.empty()) {
    if (!options.section.empty()) {
      throw Error(ErrorKind::kInvalidArgument, "--section needs --kind");
    }
    const Record records = comm::read_complete_ini(options.file);
    if (records.empty()) {
      // An empty answer would look like a file whose records are all empty.
      throw Error(ErrorKind::kNotFound,
                  options.file +
                      ": none of the sections [Order], [Recipe], [Batch_Request], "
                      "[Batch_Evidence1], [Batch_Evidence2]: not a communication file");
    }
    print_json(records);
    return;
  }
  const Kind& kind = kind_named(options.kind);
  print_json(
      kind.read(options.file, options.section.empty() ? kind.section : options.section));
}

void run_write(const CommOptions& options) {
  const Record record = read_json_stdin();
  if (!record.is_object()) {
    throw Error(ErrorKind::kInvalidArgument,
                "standard input: the record must be a JSON object");
  }
  std::string section = options.section;
  if (options.nested) {
    if (!options.kind.empty()) {
      throw Error(ErrorKind::kInvalidArgument, "--nested and --kind exclude each other");
    }
    if (section.empty()) {
      throw Error(ErrorKind::kInvalidArgument, "--nested needs --section");
    }
    korlib::utils::nested_dict_to_ini_f(record, options.write, section);
  } else {
    if (options.kind.empty()) {
      throw Error(ErrorKind::kInvalidArgument, "--write needs --kind or --nested");
    }
    const Kind& kind = kind_named(options.kind);
    if (kind.write == nullptr) {
      throw Error(ErrorKind::kInvalidArgument, options.kind + " records have no writer");
    }
    if (section.empty()) section = kind.section;
    kind.write(record, options.write, section);
  }
  print_written(options.write, Record{{"section", section}});
}

}  // namespace

void add_comm_command(CLI::App& app) {
  auto options = std::make_shared<CommOptions>();
  CLI::App* cmd = app.add_subcommand(
      "comm", "Print the communication records of an INI file as JSON, or write one");
  auto* file = cmd->add_option("FILE", options->file, "the communication file (cp1250)");
  auto* write = cmd->add_option("--write", options->write,
                                "write the JSON record on standard input into this file");
  file->excludes(write);
  cmd->add_option("--kind", options->kind,
                  "order, recipe, batch_request, batch_evidence1, batch_evidence2, "
                  "continuous_evidence, interruption or production_start");
  cmd->add_option("--section", options->section, "the section (default: the kind's own)");
  cmd->add_flag("--nested", options->nested,
                "with --write: write a plain record with material lists (1/0)");
  cmd->callback([options] {
    if (!options->write.empty()) {
      run_write(*options);
    } else if (!options->file.empty()) {
      if (options->nested) {
        throw Error(ErrorKind::kInvalidArgument, "--nested needs --write");
      }
      run_read(*options);
    } else {
      throw Error(ErrorKind::kInvalidArgument, "name a FILE to read or --write FILE");
    }
  });
}

}  // namespace kor
