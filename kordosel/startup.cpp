/*
 * Turns the command line into a running front end. Options are parsed first, then the plant's
 * files are located and the mode rules applied, then layout, materials and placements go into the
 * shared glo state, and last the desktop window or the web server takes over. Both front ends work
 * on glo and the history file, so the loading steps must come before them. In web mode the
 * quit-file watcher, SIGTERM and Ctrl+C each set a flag, and one wait loop polls these before it
 * stops the server. A refusal and an escaped exception both end with status 1.
 */
#include "kordosel/startup.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <thread>

#include <docopt/docopt.h>
#include <spdlog/spdlog.h>

#include "kordosel/desktop.h"
#include "kordosel/plant_files.h"
#include "kordosel/rules.h"
#include "kordosel/save.h"
#include "kordosel/service.h"
#include "kordosel/session_routes.h"
#include "kordosel/state.h"
#include "kordosel/version.h"
#include "kordosel/web.h"
#include "korlib/comm/placement.h"
#include "korlib/constants.h"
#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/operators.h"
#include "korlib/platform/arguments.h"
#include "korlib/platform/console.h"
#include "korlib/platform/directory.h"
#include "korlib/platform/memory.h"
#include "korlib/quitfile.h"
#include "korlib/silo_to_bin.h"
#include "korlib/structure/structure_file.h"
#include "korlib/utils/candidates.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/logging.h"

namespace kordosel {

// Cleared from two places, quit_callback and the SIGTERM watcher in run, and polled by run_web;
// atomic because these run on different threads.
std::atomic<int> _run2{1};

void quit_callback() {
  spdlog::info("quit file callback");
  _run2 = 0;
}

// The parser reads its grammar from this text, so an edit here changes behaviour: "[default: 15]"
// is what supplies the session length when the option is absent. An option that takes a value must
// also be listed in kValueOptions.
const char USAGE[] = R"(
Dosel.

Usage:
  dosel [options] [--allowed-host <name>]...

Options:
  --kor400                Run in kor400 mode (webui only).
  --structure-hjson <fn>  Path to structure.hjson file.
  --base-ini <fn>         Path to base.ini file.
  --material-ini <fn>     Path to material.ini file.
  --placement-ini <fn>    Path to placement.ini file.
  --captions-json <fn>    Path to captions.json file.
  --allowed-host <name>   A further name of this machine that the page may be
                          opened by (web mode; repeatable).
  --operators-ini <fn>    Path to operators.ini file (web mode: only its operators save).
  --session-minutes <n>   Minutes without activity that end a sign-in [default: 15].
)";

namespace {

// Declared ahead because find_paths, outside this unnamed namespace, needs it before its
// definition further down.
bool regular_file_exists(const std::string& path);

constexpr char kLogFile[] = "/kor300/log/dosel.log";
constexpr std::uint16_t kWebPort = 7783;

const std::vector<std::string_view> kStructureLocations = {"../set/structure.hjson",
                                                           "/kor300/set/structure.hjson"};
const std::vector<std::string_view> kHistoryLocations = {
    "../dosel/placement_history.jsons", "/kor300/dosel/placement_history.jsons",
    "placement_history.jsons"};
const std::vector<std::string_view> kCaptionsLocations = {"./captions.json"};
// Longest session a --session-minutes may ask for: one day.
constexpr double kMaxSessionMinutes = 24 * 60;

// Must name each option of USAGE that takes a value. One left out would have its empty separate
// value refused by the parser instead of being treated as not given.
const char* const kValueOptions[] = {
    "--structure-hjson", "--base-ini",     "--material-ini",  "--placement-ini",
    "--captions-json",   "--allowed-host", "--operators-ini", "--session-minutes"};

bool is_value_option(const std::string& arg) {
  for (const char* o : kValueOptions) {
    if (arg == o) return true;
  }
  return false;
}

// The type is tested before asString, which throws on a value of another kind. This also catches
// the "--material-ini=" spelling, which reaches the parser and comes back as an empty string.
std::optional<std::string> non_empty(const docopt::value& v) {
  if (!v || !v.isString() || v.asString().empty()) return std::nullopt;
  return v.asString();
}

// Only the parse is inside the try: a file that cannot be read keeps the error of read_whole_file,
// while bad JSON is rethrown with the path, which the parser's own message lacks.
korlib::Record read_captions(const std::string& path) {
  const std::string text = korlib::read_whole_file(path);
  try {
    return korlib::Record::parse(text);
  } catch (const korlib::Record::exception& e) {
    throw korlib::Error(korlib::ErrorKind::kParse,
                        "captions file " + path + " is not valid JSON: " + e.what());
  }
}

}  // namespace

std::optional<Options> parse_command_line(const std::vector<std::string>& args,
                                          int& status) {
  // The parser refuses an empty separate value ("--material-ini ''") on its
  // own; such an option counts as not given, so it is dropped beforehand.
  std::vector<std::string> argv;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Skips option and value together: {"--material-ini", "", "--base-ini", "b.ini"} becomes
    // {"--base-ini", "b.ini"}. An option that comes last has no value to look at and is passed on,
    // so the parser reports it.
    if (is_value_option(args[i]) && i + 1 < args.size() && args[i + 1].empty()) {
      ++i;
      continue;
    }
    argv.push_back(args[i]);
  }

  std::map<std::string, docopt::value> parsed;
  try {
    // The two flags switch on the parser's handling of --help and --version, which USAGE does not
    // list; both arrive as the exceptions caught below.
    parsed = docopt::docopt_parse(USAGE, argv, true, true);
  } catch (const docopt::DocoptExitHelp&) {
    std::fputs(USAGE, stdout);
    status = 0;
    return std::nullopt;
  } catch (const docopt::DocoptExitVersion&) {
    std::printf("%s\n", VERSION);
    status = 0;
    return std::nullopt;
  } catch (const docopt::DocoptArgumentError& e) {
    std::fprintf(stderr, "dosel: %s\n%s", e.what(), USAGE);
    status = 1;
    return std::nullopt;
  }

  Options o;
  o.kor400 =
      parsed["--kor400"] && parsed["--kor400"].isBool() && parsed["--kor400"].asBool();
  o.structure_hjson = non_empty(parsed["--structure-hjson"]);
  o.base_ini = non_empty(parsed["--base-ini"]);
  o.material_ini = non_empty(parsed["--material-ini"]);
  o.placement_ini = non_empty(parsed["--placement-ini"]);
  o.captions_json = non_empty(parsed["--captions-json"]);
  // The "..." in USAGE makes this option a list even when it is given once. Order is kept and
  // empty names are dropped.
  if (const auto& hosts = parsed["--allowed-host"]; hosts && hosts.isStringList()) {
    for (const auto& h : hosts.asStringList()) {
      if (!h.empty()) o.allowed_hosts.push_back(h);
    }
  }
  o.operators_ini = non_empty(parsed["--operators-ini"]);
  if (const auto minutes = non_empty(parsed["--session-minutes"])) {
    double m = 0;
    std::size_t used = 0;
    try {
      m = std::stod(*minutes, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // Comparing `used` with the length refuses trailing text: "15x" parses as 15 but uses 2 of 3
    // characters. Writing !(m > 0) instead of m <= 0 also refuses "nan", for which each comparison
    // is false.
    if (used != minutes->size() || !(m > 0) || m > kMaxSessionMinutes) {
      std::fprintf(stderr,
                   "dosel: --session-minutes must be a number above 0 and at most %g\n",
                   kMaxSessionMinutes);
      status = 1;
      return std::nullopt;
    }
    o.session_minutes = m;
  }
  return o;
}

std::optional<Paths> find_paths(const Options& opts) {
  Paths p;
  p.structure_hjson = opts.structure_hjson;
  p.base_ini = opts.base_ini;

  // A given --base-ini suppresses the search for a structure file. Otherwise a structure.hjson
  // lying in a standard place would trip the mode rule below.
  if (!p.structure_hjson && !p.base_ini) {
    spdlog::warn("structure.hjson path not specified, trying autodetection");
    p.structure_hjson = korlib::try_file(kStructureLocations);
  }
  if (p.structure_hjson) {
    spdlog::info("using structure.hjson in {}", *p.structure_hjson);
  } else {
    if (!p.base_ini) {
      spdlog::warn("base.ini path not specified, trying autodetection");
      p.base_ini = korlib::try_file(korlib::BASE_INI_LOCATIONS);
    }
    if (!p.base_ini) {
      spdlog::critical("no base.ini file!");
      return std::nullopt;
    }
    spdlog::info("using base.ini in {}", *p.base_ini);
  }

  // The layout file and the mode must agree: a structure file goes with --kor400, base.ini alone
  // with desktop mode. Both mismatches are refused here, before any file is changed.
  if (!opts.kor400 && p.structure_hjson) {
    spdlog::critical(
        "structure.hjson detected but --kor400 was not specified - refusing to "
        "continue");
    return std::nullopt;
  }
  if (opts.kor400 && !p.structure_hjson) {
    spdlog::critical(
        "structure.hjson not detected but --kor400 was specified - refusing to "
        "continue");
    return std::nullopt;
  }

  std::optional<std::string> material = opts.material_ini;
  if (!material) {
    spdlog::warn("material.ini path not specified, trying autodetection");
    material = korlib::try_file(korlib::MATERIAL_INI_LOCATIONS);
  }
  if (!material) {
    spdlog::critical("no material.ini file!");
    return std::nullopt;
  }
  spdlog::info("using material.ini in {}", *material);
  p.material_ini = *material;

  std::optional<std::string> placement = opts.placement_ini;
  if (!placement) {
    spdlog::warn("placement.ini path not specified, trying autodetection");
    placement = korlib::try_file(korlib::PLACEMENT_INI_LOCATIONS);
  }
  if (!placement) {
    spdlog::critical("no placement.ini file!");
    return std::nullopt;
  }
  spdlog::info("using placement.ini in {}", *placement);
  p.placement_ini = *placement;

  // A missing history is no refusal, unlike a missing catalogue or placement file: the name falls
  // back to the working directory and run writes the first record there.
  if (auto history = korlib::try_file(kHistoryLocations)) {
    spdlog::info("using placement_history.jsons in {}", *history);
    p.history = *history;
  } else {
    spdlog::warn(
        "no placement_history.jsons file found! creaating one in current "
        "working directory");
    p.history = "placement_history.jsons";
  }

  std::optional<std::string> captions = opts.captions_json;
  if (!captions) {
    spdlog::warn("captions.json path not specified, trying autodetection");
    captions = korlib::try_file(kCaptionsLocations);
  }
  if (captions) {
    spdlog::info("using captions.json in {}", *captions);
    // Captions that are absent cost only a warning, but a file that was named or found must read
    // and parse, or the exception ends start-up.
    p.captions = read_captions(*captions);
  } else {
    spdlog::warn("no captions.json file!");
  }

  if (opts.kor400) {
    if (opts.operators_ini) {
      // A path given by hand must exist, or start-up is refused. Falling through to "no operators
      // file" would let anyone save although sign-in was asked for.
      if (!regular_file_exists(*opts.operators_ini)) {
        spdlog::critical("no operators.ini file at {}!", *opts.operators_ini);
        return std::nullopt;
      }
      p.operators_ini = opts.operators_ini;
    } else {
      p.operators_ini = korlib::try_file(korlib::OPERATORS_INI_LOCATIONS);
    }
    if (p.operators_ini) {
      // A file that is there but cannot be read must not open the plant to
      // everyone: dosel refuses to start until it is mended.
      try {
        // The list is read here only to prove that it can be read; the path is what gets passed
        // on. An empty list is accepted, and then nobody can save.
        if (korlib::read_operators(*p.operators_ini).empty()) {
          spdlog::warn("{} lists no operator: nobody can change placements from the page",
                       *p.operators_ini);
        }
      } catch (const korlib::Error& e) {
        spdlog::critical("operators file cannot be used: {}", e.what());
        return std::nullopt;
      }
      spdlog::info(
          "using operators.ini in {}: only signed-in operators change placements",
          *p.operators_ini);
    } else {
      spdlog::warn(
          "no operators.ini file: anyone who reaches port {} can change placements",
          kWebPort);
    }
  }
  return p;
}

void remove_stale_quit_file() {
  // A directory called "quit" is left alone. If the file vanishes before the removal, `remove`
  // reports no error, so only a real failure throws.
  if (korlib::path_kind("quit") == korlib::PathKind::kFile) {
    spdlog::warn("stale quit file found, deleting it.");
    std::error_code ec;
    std::filesystem::remove("quit", ec);
    if (ec) throw korlib::posix_error("cannot delete quit file", ec.value());
  }
}

namespace {

// Steps 11 to 14: the mapping, the catalogue and the placements in glo.
void load_state(const Paths& paths) {
  if (paths.base_ini) {
    glo.silo_to_bin = korlib::load_silo_to_bin_mapping(*paths.base_ini);
  } else {
    // The dereference is valid because find_paths returns no Paths without at least one of the two
    // layout files.
    glo.silo_to_bin = korlib::silo_to_bin_from_structure(
        korlib::structure_from_structure_hjson_pre(*paths.structure_hjson));
  }
  spdlog::debug("silo_to_bin: {}", korlib::to_json_text(glo.silo_to_bin.to_record()));

  korlib::Record materials = load_materials(paths.material_ini);
  spdlog::debug("materials: {}", korlib::to_json_text(materials));

  std::optional<std::string> placement_bytes;
  korlib::Record placements = filter_out_wrong_placements(
      read_placement_file(paths.placement_ini, glo.silo_to_bin, placement_bytes),
      materials);
  spdlog::debug("placements: {}", korlib::to_json_text(placements));

  std::lock_guard lock(placement_lock);
  glo.materials = std::move(materials);
  glo.placements = std::move(placements);
  glo.placement_ini_fn = paths.placement_ini;
  glo.material_ini_fn = paths.material_ini;
  // Comes from the same read as glo.placements, so the two belong together.
  glo.placement_file_seen = std::move(placement_bytes);
}

// Set by Ctrl+C in web mode; read by the wait loop.
std::atomic<int> interrupted{0};
// A signal handler may touch an atomic only if it is lock-free; on a platform where it is not, the
// build stops here.
static_assert(std::atomic<int>::is_always_lock_free);

void on_interrupt() { interrupted = 1; }

// Under a service manager: tells it that dosel is ready once the page
// listens. False when the serving thread ended first (the port is taken, for
// one) or a stop came first.
bool report_ready_once_listening(const std::atomic<bool>& web_ended) {
  while (!web::srv()) {
    // Without these exits the loop would spin for ever when the port is taken, since no server
    // would ever appear.
    if (web_ended || !_run2 || interrupted) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  notify_service_manager("READY=1\nSTATUS=serving the operator page on port " +
                         std::to_string(kWebPort));
  return true;
}

// Web mode after start-up: serves the page on port 7783 on a thread of its
// own until the quit file, SIGTERM or Ctrl+C, then stops the server and
// waits for that thread. Under a service manager a server that could not
// listen, or stopped on its own, ends dosel with status 1 so that the
// manager sees the failure and starts it again; elsewhere dosel waits for
// the quit file as ever.
int run_web(korlib::QuitFile& quit_file, const Paths& paths, double session_minutes) {
  // The page settings and the sign-in object must be complete before the serving thread starts
  // below, as its request handling relies on them.
  web::page.captions = paths.captions.value_or(korlib::Record::object());
  web::page.placement_history_fn = paths.history;
  web::page.page_dir.clear();
  SignInSettings sign_in;
  sign_in.operators_ini = paths.operators_ini.value_or("");
  // Minutes become whole milliseconds: 15 gives 900000 and 0.5 gives 30000. The upper limit of
  // 1440 gives 86400000, so the cast cannot overflow.
  sign_in.session_idle =
      std::chrono::milliseconds(static_cast<std::int64_t>(session_minutes * 60 * 1000));
  web::sign_in = std::make_shared<SignIn>(std::move(sign_in));
  if (glo.silo_to_bin.empty()) {
    spdlog::warn("the plant has no silos: {} maps none, the operator page stays empty",
                 paths.structure_hjson ? *paths.structure_hjson : *paths.base_ini);
  }

  quit_file.start_checking(quit_callback);
  korlib::on_console_interrupt(on_interrupt);

  spdlog::debug("starting web");
  std::atomic<bool> web_ended{false};
  std::thread serving = korlib::start_thread("web", [&web_ended] {
    // The destructor sets the flag both when web::start returns and when an exception leaves it.
    // The flag lives on run_web's stack, so the thread must be joined before run_web returns.
    struct Ended {
      std::atomic<bool>& flag;
      ~Ended() { flag = true; }
    } ended{web_ended};
    web::start(kWebPort);
  });
  const bool managed = under_service_manager();
  // A false answer may also mean that a stop was asked for, so web_ended is tested as well to tell
  // a failure from a normal end. Without a service manager nothing is waited for.
  bool failed = managed && !report_ready_once_listening(web_ended) && web_ended;
  while (!failed && _run2 && !interrupted) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Stays false when no manager is present, so a dead server leaves dosel waiting for a stop.
    // The one-second sleep means a stop is noticed up to about a second late.
    failed = managed && web_ended;
  }
  spdlog::debug("stopping web");
  notify_service_manager("STOPPING=1");
  // Must come before the join, which would otherwise wait on a thread that is still serving.
  web::stop();
  serving.join();
  if (failed) {
    spdlog::critical("the web server is not serving: ending with status 1");
    return 1;
  }
  return 0;
}

bool regular_file_exists(const std::string& path) {
  return korlib::path_kind(path) == korlib::PathKind::kFile;
}

int run(const Options& opts, int& argc, char** argv) {
  spdlog::info("****************************************");
  spdlog::info("starting dosel v{}", VERSION);
  auto paths = find_paths(opts);
  if (!paths) return 1;
  if (!opts.kor400 && !has_desktop()) {
    spdlog::critical("{}", kNoDesktopRefusal);
    return 1;
  }
  // Placed after the refusals, so a start that is refused leaves the quit file where it was.
  remove_stale_quit_file();

  load_state(*paths);
  prepare_placement_file(paths->placement_ini);

  if (!regular_file_exists(paths->history)) {
    spdlog::info("placement history file not existent, writing first record");
    // The lock covers the history write as well, so glo.placements cannot change while it is being
    // recorded.
    std::lock_guard lock(placement_lock);
    append_history_record(paths->history, glo.placements);
  } else {
    std::lock_guard lock(placement_lock);
    bring_history_up_to_date(paths->history, glo.placements);
  }

  korlib::QuitFile quit_file("quit");
  // Second check: a quit file that turned up while the files were loading also counts as stale and
  // does not end this run.
  if (quit_file.check_and_delete()) spdlog::info("stale quit file found, removed");

  // SIGTERM stops either front end as the quit file does.
  if (!opts.kor400) {
    // Lives until run_gui has returned, since the return value is computed before locals are
    // destroyed.
    SignalWatcher signals([] { _gui_run = 0; });
    quit_file.start_checking(quit_callback_gui);
    return run_gui(argc, argv, glo.silo_to_bin, glo.placement_ini_fn, paths->history);
  }
  SignalWatcher signals([] { _run2 = 0; });
  web::page.allowed_hosts = opts.allowed_hosts;
  return run_web(quit_file, *paths, opts.session_minutes);
}

}  // namespace

void keep_heap_between_requests() {
  // Up to 8 MiB of freed memory stays for the next request; blocks up to
  // 4 MiB come from the heap rather than from a mapping of their own.
  korlib::keep_freed_memory(8 << 20, 4 << 20);
}

int main(int argc, char** argv) {
  keep_heap_between_requests();
  int status = 0;
  // Paths in the options as UTF-8, as the file layer takes them (on Windows
  // the narrow argv would lose letters outside the ANSI code page).
  const std::vector<std::string> args = korlib::utf8_arguments(argc, argv);
  // Done before logging is set up, so --help, --version and usage errors print their text without
  // touching the log file. The empty check protects begin() + 1.
  auto opts = parse_command_line(
      args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()),
      status);
  if (!opts) return status;
  try {
    // Inside the try, so that a failure to set up logging also ends in status 1 rather than in
    // termination.
    korlib::logging_setup("DEBUG", std::string(kLogFile));
    return run(*opts, argc, argv);
  } catch (...) {
    korlib::log_unhandled_exception(std::current_exception());
    return 1;
  }
}

}  // namespace kordosel
