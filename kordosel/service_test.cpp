// dosel as the service manager and logrotate see it: the readiness notice,
// a taken port, SIGTERM and SIGHUP, on the dosel program itself.
#include "kordosel/service.h"
#include "kordosel/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/system.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

namespace fs = std::filesystem;
using korlib::testing::PlantTree;
using ::testing::HasSubstr;
using ::testing::Not;

// The web plant of the start-up tests: two aggregate silos and a cement
// silo, described by a structure file.
void make_web_plant(const PlantTree& tree) {
  tree.make_legacy_plant();
  fs::remove(tree.path("set/base.ini"));
  tree.write("set/structure.hjson",
             "{\n  AggregateBin1: {_type: \"Bin\", sink: \"Mixer1\"}\n"
             "  AggregateSilo1: {_type: \"Silo\", sink: \"AggregateBin1\"}\n"
             "  CementSilo1: {_type: \"Silo\", sink: \"CementBin2\"}\n}\n");
}

bool port_7783_answers() {
  try {
    korlib::testing::TestClient client("127.0.0.1", 7783);
    client.send(korlib::testing::get_request("/captions"));
    return client.read_response().code == 200;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Ready is told only once the page answers; SIGTERM then stops dosel as the
// quit file would, with the stop logged and status 0.
TEST(WebMode, TellsTheServiceManagerReadyOnceListeningAndStopsOnSigterm) {
  korlib::testing::FakeServiceManager manager;
  if (!manager.ok()) GTEST_SKIP() << manager.why();
  PlantTree tree;
  make_web_plant(tree);
  std::vector<std::string> notices;
  bool answered_when_ready = false;
  const auto r = tree.run(
      DOSEL_EXE, {"--kor400"}, std::chrono::seconds(20), [&](const std::string&) {
        const bool had_ready = !notices.empty();
        for (auto& n : manager.notices()) notices.push_back(std::move(n));
        if (!had_ready && !notices.empty()) {
          answered_when_ready = port_7783_answers();
          std::string why;
          EXPECT_TRUE(korlib::testing::send_signal(
              tree.running_pid(), korlib::testing::Signal::kTerminate, why))
              << why;
        }
      });
  for (auto& n : manager.notices()) notices.push_back(std::move(n));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(answered_when_ready) << r.err;
  EXPECT_EQ(notices,
            (std::vector<std::string>{
                "READY=1\nSTATUS=serving the operator page on port 7783", "STOPPING=1"}));
  EXPECT_THAT(r.err, HasSubstr("INFO: SIGTERM received, stopping\n"));
  EXPECT_THAT(r.err, HasSubstr("DEBUG: stopping web\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("unhandled")));
}

// Another program holds the port: under a service manager dosel never says
// ready and ends at once with status 1, so the manager starts it again
// (outside one it waits for the quit file, as the start-up tests show).
TEST(WebMode, TakenPortFailsTheStartUnderAServiceManager) {
  // Decided before the port is taken: a skip must not leave it held for the
  // tests that follow.
  korlib::testing::FakeServiceManager manager;
  if (!manager.ok()) GTEST_SKIP() << manager.why();

  // Another program listens on 7783, on every address as dosel would.
  const int other = korlib::testing::hold_port(7783);
  ASSERT_GE(other, 0) << "port 7783 busy";
  PlantTree tree;
  make_web_plant(tree);
  const auto r = tree.run(DOSEL_EXE, {"--kor400"}, std::chrono::seconds(20));
  korlib::testing::close_port(other);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(manager.notices(), std::vector<std::string>{"STOPPING=1"});
  EXPECT_THAT(r.err, HasSubstr("CRITICAL: unhandled exception in thread web"));
  EXPECT_THAT(r.err,
              HasSubstr("CRITICAL: the web server is not serving: ending with status 1"));
}

TEST(Startup, SigtermClosesTheDesktopWindowLikeTheQuitFile) {
  if (!has_desktop()) GTEST_SKIP() << "this dosel is built without the desktop window";
  PlantTree tree;
  tree.make_legacy_plant();
  bool sent = false;
  std::string why;
  const auto r =
      tree.run(DOSEL_EXE, {}, std::chrono::seconds(20), [&](const std::string& err) {
        if (sent || err.find("SIGTERM stops dosel") == std::string::npos) return;
        sent = true;
        EXPECT_TRUE(korlib::testing::send_signal(
            tree.running_pid(), korlib::testing::Signal::kTerminate, why))
            << why;
      });
  EXPECT_TRUE(sent) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("INFO: SIGTERM received, stopping\n"));
  EXPECT_THAT(r.err, HasSubstr("INFO: exit\n"));
}

// logrotate moves dosel.log aside and sends SIGHUP: the records before stay
// in the moved file, the later ones go to a new dosel.log. dosel runs in a
// mount namespace of its own with a fresh /kor300/log, so the machine's log
// is left alone; its files are read through /proc/PID/root.
TEST(WebMode, SighupReopensTheLogFileThatLogrotateMoved) {
  // Only root may make a mount namespace (and Windows has none).
  if (std::system("unshare --mount --propagation private -- mount -t tmpfs tmpfs /mnt") !=
      0) {
    GTEST_SKIP() << "this machine gives no mount namespace with a tmpfs in it";
  }
  fs::create_directories("/kor300/log");
  PlantTree tree;
  make_web_plant(tree);
  std::string moved, fresh;
  bool rotated = false, reopened = false;
  const auto r = tree.run(
      "/usr/bin/unshare",
      {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
       "mount -t tmpfs tmpfs /kor300/log && exec \"$0\" --kor400", DOSEL_EXE},
      std::chrono::seconds(20), [&](const std::string& err) {
        const fs::path log =
            "/proc/" + std::to_string(tree.running_pid()) + "/root/kor300/log";
        if (!rotated && err.find("will listen on port 7783") != std::string::npos) {
          rotated = true;
          fs::rename(log / "dosel.log", log / "dosel.log.1");
          std::string why;
          EXPECT_TRUE(korlib::testing::send_signal(tree.running_pid(),
                                                   korlib::testing::Signal::kHangUp, why))
              << why;
        } else if (rotated && !reopened &&
                   err.find("log file reopened") != std::string::npos) {
          // Standard error gets each record just before the file does.
          moved = korlib::testing::read_file((log / "dosel.log.1").string());
          fresh = korlib::testing::read_file((log / "dosel.log").string());
          if (fresh.find("reopened") == std::string::npos) return;
          reopened = true;
          tree.write("dosel/quit", "");
        }
      });
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(reopened) << r.err;
  EXPECT_THAT(moved, HasSubstr("INFO: starting dosel v7.2\n"));
  EXPECT_THAT(moved, Not(HasSubstr("reopened")));
  EXPECT_THAT(fresh,
              HasSubstr("INFO: log file reopened after SIGHUP: /kor300/log/dosel.log\n"));
  EXPECT_THAT(fresh, Not(HasSubstr("starting dosel")));
}

}  // namespace
}  // namespace kordosel
