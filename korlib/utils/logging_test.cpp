/*
 * Tests the log through its files: each test sets up logging without console output, logs into a
 * scratch directory and compares the bytes read back. Reading straight after logging works because
 * the logger flushes after each record. Expected texts are written with LF and converted to the
 * system's line end before the comparison.
 */
#include "korlib/utils/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "testing/testing.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as they are on disk; a file that cannot be opened reads as an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LoggingTest : public ::testing::Test {
 protected:
  korlib::testing::ScratchDir scratch_;
  // Must stay declared after scratch_, from which it is initialised.
  fs::path dir_ = scratch_.path();
};

TEST_F(LoggingTest, FileSinkLayoutThresholdAndAppend) {
  const fs::path log = dir_ / "log" / "deeper" / "tool.log";
  std::ofstream(dir_ / "seed.log") << "old line\n";
  logging_setup("INFO", log.string(), false);
  spdlog::debug("hidden");
  spdlog::info("starting dosel v7.2");
  spdlog::warn("w");
  spdlog::error("e");
  spdlog::critical("c");
  // The file holds the system's line ends; the layout is checked on LF.
  const std::string text = slurp(log);
  std::string lf_text = text;
  std::erase(lf_text, '\r');
  EXPECT_EQ(text, with_system_line_ends(lf_text));
  // regex_match has to cover the whole text, so a "hidden" record would fail it. The 26 characters
  // are the time stamp: 10 for the date, a space, 8 for the time, a dot and 6 digits.
  const std::regex layout(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: INFO: starting dosel v7.2\n)"
      R"(.{26}: WARNING: w\n.{26}: ERROR: e\n.{26}: CRITICAL: c\n)");
  EXPECT_TRUE(std::regex_match(lf_text, layout)) << text;

  // A restart appends.
  logging_setup("20", log.string(), false);
  spdlog::info("again");
  EXPECT_THAT(slurp(log), ::testing::StartsWith(text));
  EXPECT_THAT(slurp(log), ::testing::HasSubstr(with_system_line_ends("INFO: again\n")));
}

TEST_F(LoggingTest, ThreadExceptionIsLoggedWithNameAndDetails) {
  const fs::path log = dir_ / "t.log";
  logging_setup("DEBUG", log.string(), false);
  auto t = start_thread("web server", [] {
    EXPECT_EQ(current_thread_name(), "web server");
    throw Error(ErrorKind::kIo, "port 7783 is taken");
  });
  // The record is written inside the thread, so the file is complete only after the join.
  t.join();
  const std::string text = slurp(log);
  EXPECT_THAT(text, ::testing::HasSubstr(with_system_line_ends(
                        "CRITICAL: unhandled exception in thread web server\n"
                        "korlib::Error: port 7783 is taken\n")));
  EXPECT_EQ(current_thread_name(), "MainThread");
}

TEST_F(LoggingTest, DetailsFollowTheChainOfNestedErrors) {
  std::exception_ptr e;
  try {
    try {
      throw std::runtime_error("disk full");
    } catch (...) {
      std::throw_with_nested(Error(ErrorKind::kIo, "cannot write placemnt.ini_"));
    }
  } catch (...) {
    e = std::current_exception();
  }
  const std::string d = exception_details(e);
  // throw_with_nested throws a type of the library's own derived from Error, so only the text
  // after the type name is compared here.
  EXPECT_THAT(d, ::testing::HasSubstr(": cannot write placemnt.ini_\n"));
  EXPECT_THAT(d, ::testing::EndsWith("std::runtime_error: disk full"));
}

TEST_F(LoggingTest, BadLevelAndUncreatableDirectoryAreErrors) {
  EXPECT_THROW(logging_setup("LOUD", std::nullopt, false), Error);
  // A plain file standing where a directory is needed makes create_directories fail.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THROW(logging_setup("DEBUG", (dir_ / "file" / "sub" / "x.log").string(), false),
               Error);
}

}  // namespace
}  // namespace korlib
