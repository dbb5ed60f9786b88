// `kor operators`: the operators who may change placements from the
// operator page (operators.ini).
//   kor operators add NAME [--operators-ini F]     reads the PIN twice
//   kor operators remove NAME [--operators-ini F]
//   kor operators list [--operators-ini F]         ["name", ...]
// Without --operators-ini the standard locations are searched; `add` makes
// the file in the first of them whose folder exists when none holds one.
// add and remove print the list after the change. The PIN is read from the
// terminal without echo, or as two lines of standard input when that is no
// terminal: never from the command line, never written anywhere but as its
// hash.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "korlib/constants.h"
#include "korlib/error.h"
#include "korlib/operators.h"
#include "korlib/platform/directory.h"
#include "korlib/platform/path.h"
#include "korlib/utils/candidates.h"
#include "tools/kor/commands.h"
#include "tools/kor/secret_input.h"

namespace kor {

namespace {

using korlib::Error;
using korlib::ErrorKind;

struct OperatorsOptions {
  std::string operators_ini;
  std::string name;
};

// The operators file an existing list is read from.
std::string existing_file(const OperatorsOptions& o) {
  if (!o.operators_ini.empty()) return o.operators_ini;
  if (auto found = korlib::try_file(korlib::OPERATORS_INI_LOCATIONS)) return *found;
  throw Error(ErrorKind::kNotFound,
              "no operators.ini found (looked in ../set and /kor300/set); give "
              "--operators-ini");
}

// The file `add` writes: the given or found one, else a new one in the
// first standard location whose folder exists.
std::string file_to_add_to(const OperatorsOptions& o) {
  if (!o.operators_ini.empty()) return o.operators_ini;
  if (auto found = korlib::try_file(korlib::OPERATORS_INI_LOCATIONS)) return *found;
  for (const auto candidate : korlib::OPERATORS_INI_LOCATIONS) {
    const std::string file(candidate);
    if (korlib::path_kind(korlib::directory_of(file)) == korlib::PathKind::kDirectory) {
      return file;
    }
  }
  return existing_file(o);  // throws
}

std::vector<korlib::Operator> operators_in(const std::string& path) {
  try {
    return korlib::read_operators(path);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kNotFound) return {};
    throw;
  }
}

void print_names(const std::vector<korlib::Operator>& operators) {
  korlib::Record names = korlib::Record::array();
  for (const auto& o : operators) names.push_back(o.name);
  print_json(names);
}

std::string read_new_pin() {
  const auto first = read_secret_line("PIN (4 to 8 digits): ");
  if (!first) throw Error(ErrorKind::kInvalidArgument, "no PIN given");
  if (!korlib::valid_pin(*first)) {
    throw Error(ErrorKind::kInvalidArgument, "a PIN is 4 to 8 digits");
  }
  const auto second = read_secret_line("the same PIN again: ");
  if (!second) throw Error(ErrorKind::kInvalidArgument, "the PIN was given only once");
  if (*second != *first) throw Error(ErrorKind::kInvalidArgument, "the two PINs differ");
  return *first;
}

void run_add(const OperatorsOptions& o) {
  if (const std::string fault = korlib::operator_name_fault(o.name); !fault.empty()) {
    throw Error(ErrorKind::kInvalidArgument, "the operator's name " + fault);
  }
  const std::string path = file_to_add_to(o);
  std::vector<korlib::Operator> operators = operators_in(path);
  const std::string hash = korlib::hash_pin(read_new_pin());
  const auto it = std::find_if(operators.begin(), operators.end(),
                               [&](const auto& op) { return op.name == o.name; });
  // An operator added again gets the new PIN.
  if (it != operators.end()) {
    it->pin_hash = hash;
  } else {
    operators.push_back({o.name, hash});
  }
  korlib::write_operators(path, operators);
  print_names(operators);
}

void run_remove(const OperatorsOptions& o) {
  const std::string path = existing_file(o);
  std::vector<korlib::Operator> operators = korlib::read_operators(path);
  const auto it = std::find_if(operators.begin(), operators.end(),
                               [&](const auto& op) { return op.name == o.name; });
  if (it == operators.end()) {
    throw Error(ErrorKind::kNotFound, path + " has no operator " + o.name);
  }
  operators.erase(it);
  korlib::write_operators(path, operators);
  print_names(operators);
}

}  // namespace

void add_operators_command(CLI::App& app) {
  static OperatorsOptions o;
  CLI::App* cmd = app.add_subcommand(
      "operators", "Manage the operators who may change placements from the page");
  cmd->require_subcommand(1);
  cmd->add_option(
      "--operators-ini", o.operators_ini,
      "the operators file (else ../set/operators.ini, /kor300/set/operators.ini)");
  CLI::App* add = cmd->add_subcommand(
      "add", "Add an operator, or give one a new PIN (read twice, never echoed)");
  add->add_option("NAME", o.name, "the operator's name")->required();
  add->callback([] { run_add(o); });
  CLI::App* remove = cmd->add_subcommand("remove", "Remove an operator");
  remove->add_option("NAME", o.name, "the operator's name")->required();
  remove->callback([] { run_remove(o); });
  CLI::App* list = cmd->add_subcommand("list", "Print the operators' names");
  list->callback([] { print_names(operators_in(existing_file(o))); });
}

}  // namespace kor
