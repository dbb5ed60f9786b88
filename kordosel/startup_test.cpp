/*
 * Checks start-up on two levels. The command-line tests call the parser in-process; the others run
 * the built executable inside a temporary plant folder and judge it by exit status, log lines on
 * standard error, HTTP answers and the files it leaves. Web tests pass a callback that is shown
 * the log so far: it waits for the listening line, then sends requests and ends dosel by quit file
 * or signal. They all use the fixed port 7783, so two of them cannot run on one machine at once.
 */
#include "kordosel/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "kordosel/desktop.h"
#include "korlib/comm/placement.h"
#include "korlib/ini.h"
#include "korlib/record.h"
#include "testing/system.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::testing::PlantTree;
using ::testing::HasSubstr;
using ::testing::Not;

// Both spellings of an empty value must count as not given, although they take different ways: the
// separate "" is dropped before parsing, while "--material-ini=" is parsed and then discarded. The
// last case shows that dropping a pair does not swallow the option after it.
TEST(CommandLine, OptionsAndEmptyValues) {
  const struct {
    std::vector<std::string> args;
    bool kor400;
    std::optional<std::string> material;
    std::optional<std::string> base;
  } cases[] = {
      {{}, false, std::nullopt, std::nullopt},
      {{"--kor400"}, true, std::nullopt, std::nullopt},
      {{"--material-ini", "m.ini"}, false, "m.ini", std::nullopt},
      {{"--material-ini=m.ini"}, false, "m.ini", std::nullopt},
      {{"--material-ini", ""}, false, std::nullopt, std::nullopt},
      {{"--material-ini="}, false, std::nullopt, std::nullopt},
      {{"--material-ini", "", "--base-ini", "b.ini"}, false, std::nullopt, "b.ini"},
  };
  for (const auto& c : cases) {
    int status = -1;
    auto o = parse_command_line(c.args, status);
    // An ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(o) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o->kor400, c.kor400) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o->material_ini, c.material) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o->base_ini, c.base) << ::testing::PrintToString(c.args);
  }
}

// Each output is captured on the stream it belongs to: help and version on standard output with
// status 0, refusals on standard error with status 1.
TEST(CommandLine, HelpVersionAndRefusal) {
  int status = -1;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(parse_command_line({"--help"}, status));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), USAGE);
  EXPECT_EQ(status, 0);

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(parse_command_line({"--version"}, status));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "7.2\n");
  EXPECT_EQ(status, 0);

  // An unknown option, an argument the usage has no place for, and an option whose value is
  // missing. The last has nothing after it, so the empty-value filter passes it on and the parser
  // has to refuse it.
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"--bogus"}, {"positional"}, {"--base-ini"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_command_line(bad, status));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << bad[0];
    EXPECT_THAT(err, HasSubstr("Usage:\n  dosel [options]")) << bad[0];
    // rfind with position 0 matches only at the start, so this asserts that the error line comes
    // before the usage text.
    EXPECT_EQ(err.rfind("dosel: ", 0), 0u) << err;
  }
}

// The text is also the parser's grammar, so a change of wording or spacing can change behaviour.
// Any edit to USAGE has to be repeated here on purpose.
TEST(CommandLine, UsageTextIsExact) {
  EXPECT_EQ(std::string(USAGE),
            "\nDosel.\n\nUsage:\n  dosel [options] [--allowed-host <name>]...\n\n"
            "Options:\n"
            "  --kor400                Run in kor400 mode (webui only).\n"
            "  --structure-hjson <fn>  Path to structure.hjson file.\n"
            "  --base-ini <fn>         Path to base.ini file.\n"
            "  --material-ini <fn>     Path to material.ini file.\n"
            "  --placement-ini <fn>    Path to placement.ini file.\n"
            "  --captions-json <fn>    Path to captions.json file.\n"
            "  --allowed-host <name>   A further name of this machine that the page may "
            "be\n"
            "                          opened by (web mode; repeatable).\n"
            "  --operators-ini <fn>    Path to operators.ini file (web mode: only its "
            "operators save).\n"
            "  --session-minutes <n>   Minutes without activity that end a sign-in "
            "[default: 15].\n");
}

// Names keep the order and the letter case in which they were given, with other options in
// between, and an empty one is dropped without losing the next.
TEST(CommandLine, AllowedHostsMayBeGivenAgain) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> hosts;
  } cases[] = {
      {{"--kor400"}, {}},
      {{"--allowed-host", "dosel.plant.example"}, {"dosel.plant.example"}},
      {{"--allowed-host=a", "--kor400", "--allowed-host", "B"}, {"a", "B"}},
      {{"--allowed-host", "", "--allowed-host=c"}, {"c"}},
  };
  for (const auto& c : cases) {
    int status = -1;
    const auto o = parse_command_line(c.args, status);
    ASSERT_TRUE(o) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o->allowed_hosts, c.hosts) << ::testing::PrintToString(c.args);
  }
}

// The log lines of a run, without their time stamps.
std::vector<std::string> messages(const std::string& err) {
  // Group 1 is the level and group 2 the text, so a stamped line that ends in "INFO: exit" yields
  // "INFO: exit". Lines without a stamp, such as the further lines of a multi-line message, do not
  // match and are left out. Static, so the pattern is compiled once.
  static const std::regex line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: (DEBUG|INFO|WARNING|ERROR|CRITICAL): (.*)$)");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // A last line without a line end is still taken, up to the end of the text.
    if (end == std::string::npos) end = err.size();
    std::string l = err.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();  // Windows' line end
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1].str() + ": " + m[2].str());
    start = end + 1;
  }
  return out;
}

// These refusals come from find_paths, ahead of the check for a desktop window, so the test needs
// no skip on a build without one.
TEST(Startup, RefusesWithCriticalLineAndStatus1) {
  const struct {
    const char* name;
    std::vector<const char*> files;  // beside the legacy plant's base.ini etc.
    std::vector<const char*> remove;
    std::vector<std::string> args;
    const char* critical;
  } cases[] = {
      {"structure file without --kor400",
       {"set/structure.hjson"},
       {},
       {},
       "CRITICAL: structure.hjson detected but --kor400 was not specified - refusing to "
       "continue"},
      {"--kor400 with base.ini only",
       {},
       {},
       {"--base-ini", "../set/base.ini", "--kor400"},
       "CRITICAL: structure.hjson not detected but --kor400 was specified - refusing to "
       "continue"},
      {"--kor400 with no layout at all",
       {},
       {"set/base.ini"},
       {"--kor400"},
       "CRITICAL: no base.ini file!"},
      {"no catalogue", {}, {"comm/material.ini"}, {}, "CRITICAL: no material.ini file!"},
      {"no placement file",
       {},
       {"comm/placemnt.ini"},
       {},
       "CRITICAL: no placement.ini file!"},
  };
  for (const auto& c : cases) {
    PlantTree tree;
    tree.make_legacy_plant();
    // The content does not matter: the mode rule looks only at whether a structure file was found
    // and refuses before reading it.
    for (const char* f : c.files) tree.write(f, "{}\n");
    for (const char* f : c.remove) std::filesystem::remove(tree.path(f));
    const auto r = tree.run(DOSEL_EXE, c.args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    const auto lines = messages(r.err);
    ASSERT_FALSE(lines.empty()) << c.name;
    // The critical line must be the last one, which shows that nothing further was attempted after
    // the refusal.
    EXPECT_EQ(lines.back(), c.critical) << c.name;
    EXPECT_EQ(lines[0], "INFO: ****************************************") << c.name;
    EXPECT_EQ(lines[1], "INFO: starting dosel v7.2") << c.name;
  }
}

// Fixes the order of the search messages from the first line to the removal of the stale quit
// file. The catalogue option is given empty, so the autodetection warning must appear for it as if
// it were absent.
TEST(Startup, CandidateSearchLogsWhatItFinds) {
  if (!has_desktop()) GTEST_SKIP() << "this dosel is built without the desktop window";
  PlantTree tree;
  tree.make_legacy_plant();
  // Left over from an earlier run, as it were: it must be reported and deleted, not end this
  // start.
  tree.write("dosel/quit", "");
  const auto r = tree.run_until_quit(DOSEL_EXE, {"--material-ini", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = messages(r.err);
  const std::vector<std::string> want = {
      "INFO: ****************************************",
      "INFO: starting dosel v7.2",
      "WARNING: structure.hjson path not specified, trying autodetection",
      "WARNING: base.ini path not specified, trying autodetection",
      "INFO: using base.ini in ../set/base.ini",
      "WARNING: material.ini path not specified, trying autodetection",
      "INFO: using material.ini in ../comm/material.ini",
      "WARNING: placement.ini path not specified, trying autodetection",
      "INFO: using placement.ini in ../comm/placemnt.ini",
      "WARNING: no placement_history.jsons file found! creaating one in current working "
      "directory",
      "WARNING: captions.json path not specified, trying autodetection",
      "WARNING: no captions.json file!",
      "WARNING: stale quit file found, deleting it.",
  };
  // Guards the indexing below. Only the beginning of the log is compared, so later lines may
  // change freely.
  ASSERT_GE(lines.size(), want.size()) << r.err;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
}

TEST(Startup, BaseIniGivenSkipsTheStructureSearch) {
  if (!has_desktop()) GTEST_SKIP() << "this dosel is built without the desktop window";
  PlantTree tree;
  tree.make_legacy_plant();
  // Were this file searched for, dosel would refuse to start, because --kor400 is not given.
  // Status 0 and a log without its name show that --base-ini prevented the search.
  tree.write("set/structure.hjson", "{}\n");
  // An empty history file still counts as existing, so start-up takes the branch that brings it up
  // to date and must cope with having no record in it.
  tree.write("dosel/placement_history.jsons", "");
  tree.write("dosel/captions.json", "{\"Aggregate\": \"Kamenivo\"}");
  const auto r = tree.run_until_quit(DOSEL_EXE, {"--base-ini", "../set/base.ini"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = messages(r.err);
  EXPECT_THAT(r.err, Not(HasSubstr("structure.hjson")));
  EXPECT_THAT(lines, ::testing::Contains("INFO: using base.ini in ../set/base.ini"));
  EXPECT_THAT(
      lines,
      ::testing::Contains(
          "INFO: using placement_history.jsons in ../dosel/placement_history.jsons"));
  EXPECT_THAT(lines, ::testing::Contains("INFO: using captions.json in ./captions.json"));
}

TEST(Startup, DesktopModeRunsUntilTheQuitFile) {
  if (!has_desktop()) GTEST_SKIP() << "this dosel is built without the desktop window";
  PlantTree tree;
  tree.make_legacy_plant();
  const auto r = tree.run_until_quit(DOSEL_EXE, {});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = messages(r.err);
  // Looks for these lines in any order among the others. Each mapping entry is kind, silo number
  // and bin number: ["Cement", 1, 2] says that cement silo 1 empties into bin 2.
  EXPECT_THAT(lines,
              ::testing::IsSupersetOf(
                  {"DEBUG: silo_to_bin: [[\"Aggregate\", 1, 1], [\"Aggregate\", 2, 1], "
                   "[\"Cement\", 1, 2]]",
                   "INFO: placement history file not existent, writing first record",
                   "INFO: quit file callback (gui)", "DEBUG: Frame: closeEvent"}));
  EXPECT_EQ(lines.back(), "INFO: exit");
  // The first history record holds the table read at start-up.
  const std::regex first_record(
      R"(\{"t": [0-9.]+, "placements": \{"AggregateSilo1": \{"type": "Aggregate", )"
      R"("subtype": "Aggregate", "name": "0/4", "name_long": "Pisek 0/4", )"
      R"("silo_minor": null, "substitution": 0\}\}\}\n)");
  // The match covers the whole file, so there is exactly one record and it ends with a line end.
  // Only the time is left open.
  EXPECT_TRUE(std::regex_match(tree.read("dosel/placement_history.jsons"), first_record));

  // A later start finds the history and writes no first record.
  const auto again = tree.run_until_quit(DOSEL_EXE, {});
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(
      messages(again.err),
      ::testing::Contains(
          "INFO: using placement_history.jsons in ../dosel/placement_history.jsons"));
  EXPECT_THAT(again.err, Not(HasSubstr("writing first record")));
}

// Saves that were killed leave their temporary files; a folder dosel may
// not write makes every save fail. Start-up removes the one and warns of
// the other, naming the folder and the user, before an operator saves.
TEST(Startup, LeftTemporaryFilesGoAndAFolderThatTakesNoFileIsWarnedOf) {
  if (!has_desktop()) GTEST_SKIP() << "this dosel is built without the desktop window";
  PlantTree tree;
  tree.make_legacy_plant();
  // Two leftovers that differ in age. Only the one made two minutes old below may be removed; the
  // fresh one could belong to a save still under way and must survive both runs.
  tree.write("comm/placemnt.ini_Ab3xYz", "[AggregateSilo1]\nName=half");
  tree.write("comm/placemnt.ini_Fresh1", "[AggregateSilo1]\nName=being written");
  std::filesystem::last_write_time(
      tree.path("comm/placemnt.ini_Ab3xYz"),
      std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
  {
    // Confines the write protection to this block, so that the second run below meets a writable
    // folder. Where the folder cannot be protected, the test has nothing to check and is skipped.
    korlib::testing::ReadOnlyFolder read_only(tree.path("comm").string());
    if (!read_only.ok()) GTEST_SKIP() << read_only.why();
    const auto r = tree.run_until_quit(DOSEL_EXE, {});
    EXPECT_EQ(r.status, 0) << r.err;
    // The system's reason and the user name differ between machines, so they are matched by
    // pattern, and the rest literally.
    EXPECT_THAT(r.err, ::testing::ContainsRegex(
                           "WARNING: saving placements will fail: \\.\\./comm: the "
                           "folder of \\.\\./comm/placemnt\\.ini takes no new file: "
                           "[A-Za-z -]+ \\(dosel runs as user [a-z0-9_ -]+\\)\n"));
    EXPECT_THAT(r.err, HasSubstr("WARNING: cannot remove ../comm/placemnt.ini_Ab3xYz, "
                                 "left by a save that did not finish: "));
  }
  const auto r = tree.run_until_quit(DOSEL_EXE, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // Two minutes are 120 seconds; matching only "12" accepts 120 to 129, which leaves about ten
  // seconds for the run to get this far.
  EXPECT_THAT(r.err, HasSubstr("WARNING: removed ../comm/placemnt.ini_Ab3xYz, left 12"));
  EXPECT_THAT(r.err, Not(HasSubstr("saving placements will fail")));
  EXPECT_FALSE(tree.exists("comm/placemnt.ini_Ab3xYz"));
  EXPECT_TRUE(tree.exists("comm/placemnt.ini_Fresh1"));
}

// Each case breaks one file: a missing section, a material without all its keys, a silo name that
// does not parse, and a key given twice. `detail` is what the message must name so that the file
// can be mended.
TEST(Startup, MalformedFilesEndStartupAsUnhandled) {
  // The check for a desktop window comes before these files are loaded, so without a window dosel
  // would refuse earlier and for another reason.
  if (!has_desktop()) GTEST_SKIP() << "this dosel is built without the desktop window";
  const struct {
    const char* file;
    const char* bytes;
    const char* detail;
  } cases[] = {
      {"set/base.ini", "[Other]\nk=v\n", "BinaryOutput_Signals"},
      {"comm/material.ini", "[Sand1]\nName=a\nLongName=b\n", "Sand1"},
      {"comm/placemnt.ini", "[Aggregate_BinX_Silo1]\nName=a\n", "Aggregate_BinX_Silo1"},
      {"comm/placemnt.ini", "[AggregateSilo1]\nName=a\nName=b\n", "placemnt.ini"},
  };
  for (const auto& c : cases) {
    PlantTree tree;
    tree.make_legacy_plant();
    tree.write(c.file, c.bytes);
    // No quit file is written: dosel has to end by itself.
    const auto r = tree.run(DOSEL_EXE, {});
    EXPECT_EQ(r.status, 1) << c.file << "\n" << r.err;
    EXPECT_THAT(messages(r.err), ::testing::Contains("CRITICAL: unhandled exception"))
        << c.file;
    EXPECT_THAT(r.err, HasSubstr(c.detail)) << c.file;
    // The first history record is written only after all three files have loaded, so a failed
    // start must leave no history.
    EXPECT_FALSE(tree.exists("dosel/placement_history.jsons")) << c.file;
  }
}

// Captions are read during the search for files, ahead of the desktop check, so this runs on any
// build. Bad content is reported as an exception, not as one of the critical refusals.
TEST(Startup, UnreadableCaptionsEndStartupAsUnhandled) {
  PlantTree tree;
  tree.make_legacy_plant();
  tree.write("dosel/captions.json", "{not json");
  const auto r = tree.run(DOSEL_EXE, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(messages(r.err), ::testing::Contains("CRITICAL: unhandled exception"));
  EXPECT_THAT(r.err, HasSubstr("captions.json"));
}

// The legacy plant's silos described by a structure file instead, for web
// mode, with captions in the working directory.
void make_web_plant(const PlantTree& tree) {
  tree.make_legacy_plant();
  std::filesystem::remove(tree.path("set/base.ini"));
  tree.write("set/structure.hjson",
             "{\n  AggregateBin1: {_type: \"Bin\", sink: \"Mixer1\"}\n"
             "  AggregateSilo1: {_type: \"Silo\", sink: \"AggregateBin1\"}\n"
             "  AggregateSilo2: {_type: \"Silo\", sink: \"AggregateBin1\"}\n"
             "  CementSilo1: {_type: \"Silo\", sink: \"CementBin2\"}\n}\n");
  tree.write("dosel/captions.json", "{\"Aggregate\": \"Kamenivo\"}");
}

// One request to the dosel under test on port 7783; retries the connection
// while the server is still being made.
korlib::testing::RawResponse get_7783(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    try {
      korlib::testing::TestClient client("127.0.0.1", 7783);
      client.send(korlib::testing::get_request(path));
      return client.read_response();
    } catch (const std::runtime_error&) {
      if (attempt == 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The messages of `lines` that begin with one of `wanted`, in their order.
std::vector<std::string> only(const std::vector<std::string>& lines,
                              const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    for (const auto& w : wanted) {
      if (l.rfind(w, 0) == 0) out.push_back(l);
    }
  }
  return out;
}

// Prefixes, not whole messages: the port and the thread name are left off here, and the tests
// compare them in full.
const std::vector<std::string> kWebLines = {
    "DEBUG: starting web", "DEBUG: will listen on port", "INFO: quit file callback",
    "CRITICAL: unhandled exception in thread", "DEBUG: stopping web"};

TEST(WebMode, ServesThePageUntilTheQuitFile) {
  PlantTree tree;
  make_web_plant(tree);
  korlib::testing::RawResponse fill, captions, page;
  // Declared outside the callback so that the connection stays open until dosel has ended. Status
  // 0 then shows that an idle client does not hold up the shutdown.
  std::unique_ptr<korlib::testing::TestClient> idle;
  bool asked = false;
  const auto r = tree.run(
      DOSEL_EXE, {"--kor400"}, std::chrono::seconds(20), [&](const std::string& err) {
        // The callback is called again as the log grows; `asked` makes the requests and the quit
        // file happen once.
        if (asked || err.find("will listen on port 7783") == std::string::npos) return;
        asked = true;
        fill = get_7783("/get_fill_data");
        captions = get_7783("/captions");
        page = get_7783("/");
        // An operator's browser keeps its connection open while dosel ends.
        idle = std::make_unique<korlib::testing::TestClient>("127.0.0.1", 7783);
        idle->send(korlib::testing::get_request("/get_fill_data"));
        idle->read_response();
        // Written last, after all answers are in, so that the stop cannot cut off a request.
        tree.write("dosel/quit", "");
      });
  EXPECT_EQ(r.status, 0) << r.err;
  // If the listening line never came, the answers below are empty and their checks would only
  // confuse.
  ASSERT_TRUE(asked) << r.err;
  EXPECT_EQ(fill.code, 200);
  const korlib::Record silos = korlib::Record::parse(fill.body);
  // Two aggregate silos and one cement silo; the one between the two checked below is
  // AggregateSilo2.
  ASSERT_EQ(silos.size(), 3u) << fill.body;
  EXPECT_EQ(silos[0]["k"], "AggregateSilo1");
  EXPECT_EQ(silos[0]["_mat_name"], "0/4");
  EXPECT_EQ(silos[2]["k"], "CementSilo1");
  EXPECT_EQ(korlib::Record::parse(captions.body),
            korlib::Record({{"Aggregate", "Kamenivo"}}));
  // The page lies beside the executable.
  EXPECT_EQ(page.code, 200);
  EXPECT_THAT(page.body, HasSubstr("/static/app.js"));
  // The exact sequence: the quit file's callback comes before the stop, and no thread ended with
  // an exception.
  EXPECT_EQ(
      only(messages(r.err), kWebLines),
      (std::vector<std::string>{"DEBUG: starting web", "DEBUG: will listen on port 7783",
                                "INFO: quit file callback", "DEBUG: stopping web"}));
  // The addresses to open the page at, all of them, loopback among them
  // (named as the system names the interface).
  EXPECT_THAT(r.err, HasSubstr("INFO: operator page at http://127.0.0.1:7783/ ("));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("no silos")));
}

// A structure file that describes no silos still starts the page, but says
// so where the engineer looks first.
TEST(WebMode, PlantWithoutSilosIsWarnedAbout) {
  PlantTree tree;
  make_web_plant(tree);
  // Replaces the layout just written with a valid but empty one. The mapping is then empty, which
  // is a warning and not a refusal.
  tree.write("set/structure.hjson", "{\n}\n");
  const auto r = tree.run(
      DOSEL_EXE, {"--kor400"}, std::chrono::seconds(20), [&](const std::string& err) {
        if (err.find("will listen on port 7783") != std::string::npos) {
          // May be written more than once, as nothing here records the first time; the tree
          // belongs to this test alone.
          tree.write("dosel/quit", "");
        }
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("WARNING: the plant has no silos: "));
  EXPECT_THAT(r.err, HasSubstr("structure.hjson maps none"));
}

TEST(WebMode, CtrlCStops) {
  PlantTree tree;
  make_web_plant(tree);
  bool interrupted = false;
  std::string why_not;
  const auto r = tree.run(
      DOSEL_EXE, {"--kor400"}, std::chrono::seconds(20), [&](const std::string& err) {
        if (interrupted || err.find("will listen on port 7783") == std::string::npos)
          return;
        interrupted = true;
        EXPECT_EQ(get_7783("/captions").code, 200);
        // Where the signal cannot be sent, the quit file ends dosel instead, so the run does not
        // sit until its timeout; the test is then skipped with the reason.
        if (!korlib::testing::send_signal(tree.running_pid(),
                                          korlib::testing::Signal::kInterrupt, why_not)) {
          tree.write("dosel/quit", "");
        }
      });
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  EXPECT_EQ(r.status, 0) << r.err;
  // The absence of the quit-file line is the point: it shows that the signal ended the wait loop.
  EXPECT_EQ(
      only(messages(r.err), kWebLines),
      (std::vector<std::string>{"DEBUG: starting web", "DEBUG: will listen on port 7783",
                                "DEBUG: stopping web"}));
}

// Covers dosel started without a service manager: the serving thread dies, but the program stays
// up until it is told to stop and still ends with status 0. Under a manager run_web would end with
// status 1 instead.
TEST(WebMode, TakenPortLogsTheThreadsErrorAndWaitsForTheQuitFile) {
  // Another program listens on 7783, on every address as dosel would.
  const int other = korlib::testing::hold_port(7783);
  ASSERT_GE(other, 0) << "port 7783 busy";

  PlantTree tree;
  make_web_plant(tree);
  bool quit = false;
  const auto r = tree.run(
      DOSEL_EXE, {"--kor400"}, std::chrono::seconds(20), [&](const std::string& err) {
        if (quit || err.find("unhandled exception in thread web") == std::string::npos)
          return;
        quit = true;
        // Still running: the quit file ends it.
        EXPECT_TRUE(korlib::testing::program_running(tree.running_pid()));
        tree.write("dosel/quit", "");
      });
  korlib::testing::close_port(other);
  EXPECT_EQ(r.status, 0) << r.err;
  // The listening line appears although the port is taken, so by itself it does not prove that
  // requests will be answered.
  EXPECT_EQ(
      only(messages(r.err), kWebLines),
      (std::vector<std::string>{"DEBUG: starting web", "DEBUG: will listen on port 7783",
                                "CRITICAL: unhandled exception in thread web",
                                "INFO: quit file callback", "DEBUG: stopping web"}));
  EXPECT_THAT(r.err, HasSubstr("7783"));
}

// A power cut or a killed process at any moment while operators save: the
// placement file the plant control reads is always a whole one, the history
// holds only whole lines, every save that was answered 200 is in it, and
// dosel starts again on what was left.
TEST(WebMode, KilledWhileClientsSaveKeepsWholeFiles) {
  PlantTree tree;
  make_web_plant(tree);
  // Must describe the same silos as make_web_plant, since it is used to read the placement file
  // back and to rebuild its bytes.
  const korlib::SiloToBin mapping{
      {"Aggregate", 1, 1}, {"Aggregate", 2, 1}, {"Cement", 1, 2}};
  const unsigned seed = std::random_device{}();
  // Put into each failure message, so that a failing choice of kill times can be used again. The
  // interleaving of the clients still varies.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  constexpr int kRounds = 4, kClients = 3;
  std::size_t answered = 0;
  // The file as the plant was made, before dosel has written to it; used below to tell whether a
  // save has replaced it yet.
  const std::string hand_written = tree.read("comm/placemnt.ini");

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Between 20 and 400 ms after serving began, so that kills fall at different points of a save
    // from round to round.
    const auto kill_after =
        std::chrono::microseconds(std::uniform_int_distribution<int>(20000, 400000)(rng));
    // Shared by reference with this round's client threads, which is why they are all joined
    // before the round ends.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> ok{0};
    std::vector<std::thread> clients;
    std::thread killer;
    const auto r = tree.run(
        DOSEL_EXE, {"--kor400"}, std::chrono::seconds(20), [&](const std::string& err) {
          // A joinable killer doubles as the mark that this round's threads have been started, so
          // later calls do nothing.
          if (killer.joinable() ||
              err.find("will listen on port 7783") == std::string::npos)
            return;
          for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
              for (int i = 0; !stop; ++i) {
                // The sum c + i picks both silo and substitution: an even sum saves AggregateSilo1
                // with 0, an odd one AggregateSilo2 with 1. Client 1 therefore starts on silo 2
                // and alternates from there, so clients compete for the same file.
                const korlib::Record body = {
                    {"type", "Aggregate"},         {"silo_minor", nullptr},
                    {"substitution", (c + i) % 2}, {"name", "0/4"},
                    {"name_long", "Pisek 0/4"},    {"subtype", "Aggregate"}};
                const std::string text = body.dump();
                try {
                  korlib::testing::TestClient client("127.0.0.1", 7783);
                  client.send(
                      "POST /save_new_placement/AggregateSilo" +
                      std::to_string(1 + (c + i) % 2) +
                      " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + text);
                  // Counts only answers that arrived. A save that was finished but whose answer
                  // was lost in the kill is not counted, so `ok` is a lower bound.
                  if (client.read_response().code == 200) ++ok;
                } catch (const std::exception&) {
                  // The server is gone or going: expected once it is killed.
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
              }
            });
          }
          // Taken while the process runs and copied into the thread, which uses it after this call
          // has returned.
          const pid_t pid = tree.running_pid();
          killer = std::thread([pid, kill_after] {
            std::this_thread::sleep_for(kill_after);
            std::string why;
            EXPECT_TRUE(
                korlib::testing::send_signal(pid, korlib::testing::Signal::kKill, why))
                << why;
          });
        });
    // Clients and killer are started in the same call, so when this fails there are no threads
    // left to join.
    ASSERT_TRUE(killer.joinable()) << "dosel did not start serving\n" << r.err;
    killer.join();
    // Set only after the kill, so the clients keep saving right up to it.
    stop = true;
    for (auto& t : clients) t.join();
    // An end by any other cause, such as a crash under load, must not pass for the intended kill.
    EXPECT_TRUE(korlib::testing::killed_status(r.status))
        << "dosel ended by itself with status " << r.status << "\n"
        << r.err;
    answered += ok;

    // The placement file reads whole: every silo section has all its keys,
    // and once dosel wrote it, it is exactly what the writer makes of it.
    const std::string ini = tree.read("comm/placemnt.ini");
    korlib::Record table;
    // Reading with the mapping also checks the section names; a file cut off in the middle may
    // still parse, which is why the keys are checked one by one below.
    ASSERT_NO_THROW(table = korlib::placements_from_ini_f(
                        tree.path("comm/placemnt.ini").string(), &mapping))
        << ini;
    ASSERT_TRUE(table.contains("AggregateSilo1")) << ini;
    const auto parsed = korlib::KorConfigParser::from_bytes(ini);
    for (const auto& section : parsed.sections()) {
      for (const char* key : {"Name", "LongName", "Type", "Silo_Minor", "Substitution"}) {
        EXPECT_TRUE(parsed.has_option(section, key)) << section << " " << key << "\n"
                                                     << ini;
      }
    }
    // If the kill came before the first save, the file is still the original, which need not have
    // the writer's layout. Otherwise it must equal the writer's output byte for byte.
    if (ini != hand_written) {
      EXPECT_EQ(ini, korlib::placements_to_ini_bytes(table, mapping));
    }

    // The history holds whole lines only, and every answered save.
    const std::string history = tree.read("dosel/placement_history.jsons");
    ASSERT_FALSE(history.empty());
    // getline accepts a last line without a line end, so a torn write that happens to parse would
    // show up only here.
    EXPECT_EQ(history.back(), '\n');
    std::istringstream lines(history);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      korlib::Record rec;
      ASSERT_NO_THROW(rec = korlib::Record::parse(line)) << "line " << n << ": " << line;
      EXPECT_TRUE(rec["t"].is_number_float()) << line;
      EXPECT_TRUE(rec["placements"].contains("AggregateSilo1")) << line;
    }
    // The extra one is the first record, written at the very first start. With 40 answered saves
    // over the rounds so far there must be at least 41 lines; there may be more, from saves whose
    // answer was lost and from restarts that caught up.
    EXPECT_GE(n, 1 + answered);
  }
  // The kills fell among saves, not before the first one.
  EXPECT_GT(answered, 0u);

  // Kills between creating a temporary file and its rename leave it: made
  // older than a minute, the next start removes each and says so.
  const auto left = tree.temporary_files("comm/placemnt.ini");
  for (const auto& name : left) {
    std::filesystem::last_write_time(
        tree.path("comm/" + name),
        std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
  }

  // A kill between the placement file and its history line left the history
  // behind: the next start appends the file's table, so both agree again.
  const auto last = tree.run_until_quit(DOSEL_EXE, {"--kor400"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_THAT(tree.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty());
  for (const auto& name : left) {
    // Named in the folder as the system joins a folder and a file name.
    const std::string removed = (std::filesystem::path("../comm") / name).string();
    // Backdated by two minutes, they are at least 120 seconds old; the single digit accepts up to
    // 199, as several files and a whole start lie in between.
    EXPECT_THAT(last.err, HasSubstr("WARNING: removed " + removed + ", left 1"));
  }
  const korlib::Record table =
      korlib::placements_from_ini_f(tree.path("comm/placemnt.ini").string(), &mapping);
  std::istringstream lines(tree.read("dosel/placement_history.jsons"));
  std::string line, last_line;
  while (std::getline(lines, line)) last_line = line;
  const korlib::Record history_table = korlib::Record::parse(last_line)["placements"];
  // Equal sizes, together with each silo of the file being looked up below, rule out extra silos
  // in the history.
  ASSERT_EQ(history_table.size(), table.size()) << last_line;
  for (const auto& [k, rec] : table.items()) {
    // A silo the history lacks becomes an empty object, so that its fields are reported as
    // mismatches and `at` does not throw.
    const korlib::Record h =
        history_table.contains(k) ? history_table.at(k) : korlib::Record::object();
    for (const auto& [field, value] : rec.items()) {
      const auto it = h.find(field);
      // A field that is absent compares as a default-made Record, which avoids dereferencing the
      // end iterator.
      EXPECT_EQ(it == h.end() ? korlib::Record() : *it, value)
          << k << " " << field << "\n"
          << last_line;
    }
  }
}

}  // namespace
}  // namespace kordosel
