// Start-up of dosel: the command line, logging, the search for the plant
// layout, catalogue, placement file, history and captions, the mode rules and
// the hand-over to one front end. Runs once on the main thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "korlib/record.h"

namespace kordosel {

// The usage text: the command-line parser's definition and the help text.
extern const char USAGE[];

// The options of the command line; an option given with an empty value is
// absent.
struct Options {
  bool kor400 = false;
  std::optional<std::string> structure_hjson;
  std::optional<std::string> base_ini;
  std::optional<std::string> material_ini;
  std::optional<std::string> placement_ini;
  std::optional<std::string> captions_json;
  // --allowed-host, as often as given.
  std::vector<std::string> allowed_hosts;
  // The operators file of web mode's sign-in (else the standard locations).
  std::optional<std::string> operators_ini;
  // A signed-in operator's session ends after this many minutes without a
  // sign-in or save (a fraction allowed).
  double session_minutes = 15;
};

// Parses the command line by the usage text. On --help prints the usage to
// standard output, on --version "7.2"; on a command line the usage does not
// allow prints one error line and the usage to standard error. Returns the
// options, or nothing with `status` set to the exit status for those cases.
std::optional<Options> parse_command_line(const std::vector<std::string>& args,
                                          int& status);

// What the searches of start-up found.
struct Paths {
  std::optional<std::string> structure_hjson;
  std::optional<std::string> base_ini;
  std::string material_ini;
  std::string placement_ini;
  std::string history;
  std::optional<korlib::Record> captions;
  // Web mode only: the operators who may sign in; none lets anyone save.
  std::optional<std::string> operators_ini;
};

// Steps 4 to 9 of start-up: finds the files, applies the mode rules and logs
// each finding. Returns nothing after logging the critical refusal (the
// caller ends with status 1). Throws when the captions cannot be read.
std::optional<Paths> find_paths(const Options& opts);

// The first stale-quit check: removes a regular file "quit" in the working
// directory, with a warning.
void remove_stale_quit_file();

// Web mode's run flag: 1 until quit_callback clears it.
extern std::atomic<int> _run2;

// The quit-file watcher's callback in web mode: logs "quit file callback" at
// info and clears _run2. Runs on the watcher's thread.
void quit_callback();

// Keeps freed heap memory in the process instead of handing it back to the
// system after every request: each fill data answer builds and frees some
// hundred kilobytes of small records, and returning them made the next
// answer fault the same pages in again. Called once at start.
void keep_heap_between_requests();

// The whole of dosel: returns the process's exit status.
int main(int argc, char** argv);

}  // namespace kordosel
