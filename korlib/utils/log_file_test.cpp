#include "korlib/utils/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "testing/testing.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The process's log made of `sink` alone for one test, as logging_setup
// makes it; the previous log comes back afterwards.
class OnlySink {
 public:
  explicit OnlySink(std::shared_ptr<spdlog::sinks::sink> sink)
      : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("kor", std::move(sink));
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~OnlySink() { spdlog::set_default_logger(previous_); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
};

// `text` as one line of the log file.
std::string line(const std::string& text) { return text + std::string(kLineEnd); }

// What logrotate does: moves the log aside, then asks for a reopen.
TEST(LogFileSink, ReopenAfterTheFileWasMovedWritesANewFile) {
  if (const std::string why = testing::no_moving_open_files(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  testing::ScratchDir dir;
  const std::string log = dir / "log/dosel.log";
  auto sink = std::make_shared<LogFileSink>(log);
  OnlySink only(sink);
  spdlog::info("before the rotation");
  fs::rename(log, dir / "log/dosel.log.1");
  spdlog::info("still into the moved file");

  EXPECT_EQ(reopen_log_files(), std::vector<std::string>{log});
  spdlog::info("after the rotation");

  EXPECT_THAT(testing::read_file(dir / "log/dosel.log.1"),
              HasSubstr(line("before the rotation")));
  EXPECT_THAT(testing::read_file(dir / "log/dosel.log.1"),
              HasSubstr(line("still into the moved file")));
  EXPECT_THAT(testing::read_file(dir / "log/dosel.log.1"),
              Not(HasSubstr("after the rotation")));
  EXPECT_THAT(testing::read_file(log), HasSubstr(line("after the rotation")));
  EXPECT_THAT(testing::read_file(log), Not(HasSubstr("before")));
}

// A reopen that cannot open the file names it and loses nothing else: the
// records in between are dropped, the next reopen goes on appending.
TEST(LogFileSink, FailedReopenIsAnErrorAndALaterOneRecovers) {
  testing::ScratchDir dir;
  const std::string log = dir / "log/dosel.log";
  auto sink = std::make_shared<LogFileSink>(log);
  OnlySink only(sink);
  spdlog::info("first");
  fs::rename(dir / "log", dir / "old");
  testing::write_file(dir / "log", "a file where the folder was");

  const Error e = testing::error_of([&] { sink->reopen(); });
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_THAT(e.what(), HasSubstr("cannot reopen log file " + log));
  spdlog::info("dropped");

  fs::remove(dir / "log");
  fs::create_directory(dir / "log");
  sink->reopen();
  spdlog::info("second");
  EXPECT_THAT(testing::read_file(dir / "old/dosel.log"), HasSubstr(line("first")));
  EXPECT_THAT(testing::read_file(log), HasSubstr(line("second")));
  EXPECT_THAT(testing::read_file(log), Not(HasSubstr("dropped")));
}

}  // namespace
}  // namespace korlib
