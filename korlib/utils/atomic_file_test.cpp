/*
 * Exercises file replacement on a real file system, with a fresh temporary directory for each
 * test. The fixture names a target and its temporary path; the failure test provokes errors at
 * several steps and compares the error's kind and text, the files left behind and finally the
 * target's bytes. The last two tests send INI data through the same path, once with text cp1250
 * can carry and once with text it cannot.
 */
#include "korlib/utils/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "korlib/error.h"
#include "korlib/utils/test_files.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;

using testing::error_of;

// A communication directory of its own for each test.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "atomic_file_XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern string itself becomes the directory's
    // path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = (dir_ / "placemnt.ini").string();
    temp_ = temp_path_for(target_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode and buffer iterators keep zero bytes and line ends exactly as they are on disk.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void put(const std::string& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before put returns.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path dir_;
  std::string target_;
  std::string temp_;
};

// Lowers the file size limit so that writes beyond `bytes` fail with EFBIG,
// as on a full disk; this holds for root too. Restored when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Crossing the limit raises SIGXFSZ, which by default ends the process; with the signal
    // ignored, write fails with EFBIG instead.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

TEST_F(AtomicFileTest, ReplacesTheFileWhole) {
  EXPECT_EQ(temp_, target_ + "_");
  replace_file(target_, temp_, "first");
  EXPECT_EQ(read(target_), "first");
  put(temp_,
      "a stale temporary file left by an earlier failure, longer than the new one");
  // The explicit length keeps the zero byte: 6 letters, then \0 and \xE8, make 8.
  replace_file(target_, temp_, std::string("second\0\xE8", 8));
  EXPECT_EQ(read(target_), std::string("second\0\xE8", 8));
  EXPECT_FALSE(fs::exists(temp_));
  replace_file(target_, temp_, "");
  EXPECT_EQ(read(target_), "");
}

TEST_F(AtomicFileTest, FailureAtEachStepLeavesTheTargetWhole) {
  put(target_, "old placement");
  const std::string missing_dir = (dir_ / "no" / "placemnt.ini").string();
  const std::string subdir = (dir_ / "sub").string();
  fs::create_directory(subdir);
  // This file shows later that the directory's content survived being named as the temporary path.
  put(subdir + "/keep", "x");

  // The temporary file cannot be created: its directory is missing.
  Error e = error_of([&] { replace_file(missing_dir, missing_dir + "_", "new"); });
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_EQ(std::string(e.what()), missing_dir +
                                       "_: cannot open the temporary file for " +
                                       missing_dir + ": No such file or directory");
  EXPECT_FALSE(fs::exists(missing_dir));

  // The temporary path is a directory: left alone, target untouched.
  e = error_of([&] { replace_file(target_, subdir, "new"); });
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_NE(std::string(e.what()).find(subdir), std::string::npos) << e.what();
  EXPECT_TRUE(fs::exists(subdir + "/keep"));

  // The rename fails: the target is a directory that holds a file.
  e = error_of([&] { replace_file(subdir, temp_, "new"); });
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_EQ(std::string(e.what()).rfind(subdir + ": cannot replace it with " + temp_, 0),
            0u)
      << e.what();
  EXPECT_FALSE(fs::exists(temp_));

  // A write fails half-way, as on a full disk.
  {
    // The first write stops short at 4096 bytes and the next one, for the remaining 95904, fails,
    // so the error comes after part of the data was written. The limit ends with the block, before
    // the checks.
    FileSizeLimit limit(4096);
    e = error_of([&] { replace_file(target_, temp_, std::string(100000, 'x')); });
  }
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_EQ(std::string(e.what()).rfind(
                temp_ + ": writing the temporary file for " + target_, 0),
            0u)
      << e.what();
  EXPECT_FALSE(fs::exists(temp_));

  // The temporary file would be the target itself.
  e = error_of([&] { replace_file(target_, target_, "new"); });
  EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
  // A hard link has a different path but the same inode, so only the device and inode comparison
  // can refuse it.
  fs::create_hard_link(target_, dir_ / "alias");
  e = error_of([&] { replace_file(target_, (dir_ / "alias").string(), "new"); });
  EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);

  // One check at the end covers every failed attempt above that aimed at target_.
  EXPECT_EQ(read(target_), "old placement");
}

TEST_F(AtomicFileTest, WritesIniInCp1250) {
  KorConfigParser ini;
  ini.add_section("AggregateSilo1");
  ini.set("AggregateSilo1", "Name", "Štěrk 8/16");
  ini.set("AggregateSilo1", "Silo_Minor", nullptr);
  write_ini_file(ini, target_);
  // In cp1250 Š is \x8A and ě is \xEC. The null value comes out as an empty one, and a blank line
  // closes the section.
  EXPECT_EQ(read(target_), "[AggregateSilo1]\nName=\x8At\xECrk 8/16\nSilo_Minor=\n\n");
  EXPECT_EQ(KorConfigParser(target_).get("AggregateSilo1", "Name"), "Štěrk 8/16");
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(AtomicFileTest, UnrepresentableTextTouchesNoFile) {
  put(target_, "old placement");
  KorConfigParser ini;
  ini.add_section("AggregateSilo1");
  ini.set("AggregateSilo1", "Name", "Pісок");  // Cyrillic і
  const Error e = error_of([&] { write_ini_file(ini, target_); });
  EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
  EXPECT_EQ(
      std::string(e.what()),
      target_ + ": line 2, column 7: character U+0456 'і' cannot be written in cp1250");
  EXPECT_EQ(read(target_), "old placement");
  EXPECT_FALSE(fs::exists(temp_));
}

}  // namespace
}  // namespace korlib
