/*
 * Runs the quit-file watcher against real files in a scratch folder, with its real polling thread.
 * Calls counts the callbacks under a lock, so the test thread can sleep until a given number has
 * arrived instead of guessing at delays. Fixed sleeps appear only where a test shows that nothing
 * happens. In each test that starts the watcher, the object its callback uses is declared before
 * the QuitFile, so the watcher is destroyed, and its thread joined, first.
 */
#include "korlib/quitfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchDir;
using testing::write_file;

// Generous bound on waits for the polling thread, so that a broken watcher
// fails the test instead of hanging the suite; not a speed requirement.
constexpr auto kPatience = 30s;

// The quit callback of a tool, observed from the test thread.
class Calls {
 public:
  // The returned function keeps a pointer to this object, which must therefore outlive the watcher
  // that calls it.
  std::function<void()> callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(m_);
      ++n_;
      cv_.notify_all();
    };
  }
  bool wait_for(int n) {
    std::unique_lock<std::mutex> lock(m_);
    // The count only grows, so a call that came before the wait satisfies it too; false means that
    // kPatience ran out.
    return cv_.wait_for(lock, kPatience, [&] { return n_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Catches only Error; an exception of another type escapes and fails the test.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(QuitFile, StaleFileGoesAtTheFirstPollAndStopCutsTheWaitShort) {
  ScratchDir dir;
  const std::string fn = dir / "quit";
  write_file(fn, "");
  Calls calls;
  QuitFile q(fn);
  q.start_checking(calls.callback(), 3600);  // the next poll would be an hour away
  ASSERT_TRUE(calls.wait_for(1)) << "the first poll comes at once";
  EXPECT_FALSE(fs::exists(fn));
  // Stopping on a second thread lets the test time it: with 3600 s between polls, an end within 30
  // s shows that the pause was cut short.
  auto stopped = std::async(std::launch::async, [&] { q.stop_checking(); });
  EXPECT_EQ(stopped.wait_for(kPatience), std::future_status::ready)
      << "stop wakes the thread instead of waiting out the interval";
  EXPECT_EQ(calls.count(), 1);
}

TEST(QuitFile, EachAppearanceGivesOneCallback) {
  ScratchDir dir;
  const std::string fn = dir / "quit";
  Calls calls;
  QuitFile q(fn);
  q.start_checking(calls.callback(), 0.01);
  write_file(fn, "");
  ASSERT_TRUE(calls.wait_for(1));
  // The same name can be used again here because the file is deleted before the callback runs;
  // written any earlier, it could merge with the first appearance into one callback.
  write_file(fn, "");
  ASSERT_TRUE(calls.wait_for(2));
  q.stop_checking();
  EXPECT_EQ(calls.count(), 2);
  EXPECT_FALSE(fs::exists(fn));
}

// On Windows the program that makes the quit file may still hold it open
// at a poll, and no one may delete it meanwhile: the watcher takes it at a
// later poll and goes on watching.
TEST(QuitFile, AFileItsWriterStillHoldsIsTakenOnceItIsClosed) {
  ScratchDir dir;
  const std::string fn = dir / "quit";
  write_file(fn, "");
  testing::HeldOpen maker(fn);
  if (!maker.ok()) GTEST_SKIP() << maker.why();
  Calls calls;
  QuitFile q(fn);
  q.start_checking(calls.callback(), 0.01);
  // With 10 ms between polls, this leaves time for several refused deletes. An error in one of
  // them would end the thread, and the wait after the release would fail.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.count(), 0);
  maker.release();
  EXPECT_TRUE(calls.wait_for(1)) << "the watcher goes on after a refused delete";
  EXPECT_FALSE(fs::exists(fn));
  write_file(fn, "");
  EXPECT_TRUE(calls.wait_for(2));
  q.stop_checking();
}

TEST(QuitFile, OnlyRegularFilesCount) {
  ScratchDir dir;
  const std::string fn = dir / "quit";
  const std::string target = dir / "target";
  write_file(target, "x");

  fs::create_directory(fn);
  EXPECT_FALSE(QuitFile(fn).check_and_delete());
  Calls calls;
  {
    QuitFile q(fn);
    q.start_checking(calls.callback(), 0.001);
    std::this_thread::sleep_for(50ms);
  }  // destruction stops the watcher
  EXPECT_TRUE(fs::is_directory(fn)) << "a directory is never deleted";
  EXPECT_EQ(calls.count(), 0);
  // Frees the name, which the links below use again.
  fs::remove(fn);

  if (const std::string why = testing::no_symbolic_links(); !why.empty()) {
    GTEST_SKIP() << "links not tried: " << why;
  }
  fs::create_symlink(dir / "missing", fn);
  EXPECT_FALSE(QuitFile(fn).check_and_delete()) << "a dangling link is no file";
  fs::remove(fn);

  fs::create_symlink(target, fn);
  EXPECT_TRUE(QuitFile(fn).check_and_delete()) << "a link to a regular file counts";
  // symlink_status looks at the link itself; following it would also report a link left dangling
  // as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fn)));
  EXPECT_TRUE(fs::exists(target)) << "the link goes, not what it points to";

  EXPECT_FALSE(QuitFile(fn).check_and_delete());
}

TEST(QuitFile, StartAndStopStates) {
  ScratchDir dir;
  QuitFile q(dir / "quit");
  EXPECT_EQ(error_text([&] { q.stop_checking(); }),
            "no quit file checking thread running");
  Calls calls;
  q.start_checking(calls.callback());
  EXPECT_EQ(error_text([&] { q.start_checking(calls.callback()); }),
            "quit file checking thread already running");
  q.stop_checking();
  EXPECT_EQ(error_text([&] { q.stop_checking(); }),
            "no quit file checking thread running");
  q.start_checking(calls.callback(), 0.01);
  write_file(dir / "quit", "");
  EXPECT_TRUE(calls.wait_for(1)) << "a restarted watcher polls again";
  q.stop_checking();
}

TEST(QuitFile, FailingCallbackEndsThePollingButStopStillWorks) {
  ScratchDir dir;
  const std::string fn = dir / "quit";
  write_file(fn, "");
  std::promise<void> called;
  QuitFile q(fn);
  q.start_checking([&] {
    // Signalled before the throw, as the exception ends the polling thread and nothing after it
    // would run.
    called.set_value();
    throw std::runtime_error("callback failed");
  });
  ASSERT_EQ(called.get_future().wait_for(kPatience), std::future_status::ready);
  write_file(fn, "");  // nobody polls any more
  q.stop_checking();
  // stop_checking has joined the thread, so a file still present was not taken by a later poll.
  EXPECT_TRUE(fs::exists(fn));
  EXPECT_EQ(error_text([&] { q.stop_checking(); }),
            "no quit file checking thread running");
}

}  // namespace
}  // namespace korlib
