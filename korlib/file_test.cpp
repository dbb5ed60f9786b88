#include "korlib/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korlib/error.h"
#include "korlib/ini.h"
#include "testing/testing.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;

using testing::error_of;
using testing::ScratchDir;

// Names in the directory other than `keep`: temporary files left behind.
std::vector<std::string> leftovers(const ScratchDir& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  }
  return out;
}

// Lowers the file size limit so that writes beyond `bytes` fail with EFBIG,
// as on a full disk; this holds for root too. Restored when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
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

TEST(ReadFile, MissingExistingAndRefusedFiles) {
  ScratchDir dir;
  testing::write_file(dir / "a.ini", std::string("[A]\0\xE8", 5));
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.ini");

  EXPECT_EQ(read_file_if_exists(dir / "a.ini"), std::string("[A]\0\xE8", 5));
  EXPECT_EQ(read_file_if_exists(dir / "missing.ini"), std::nullopt);
  EXPECT_EQ(error_of([&] { read_whole_file(dir / "missing.ini"); }).kind(),
            ErrorKind::kNotFound);

  // Existing files that cannot be read are errors naming them, never empty
  // files; a FIFO is refused without waiting for a writer.
  const struct {
    std::string name, why;
  } refused[] = {{"fifo.ini", "not a regular file"}, {"folder.ini", "is a directory"}};
  for (const auto& c : refused) {
    const Error e = error_of([&] { read_file_if_exists(dir / c.name); });
    EXPECT_EQ(e.kind(), ErrorKind::kIo) << c.name;
    EXPECT_EQ(std::string(e.what()).rfind(dir / c.name + ": " + c.why, 0), 0u)
        << e.what();
    EXPECT_THROW(KorConfigParser(dir / c.name), Error) << c.name;
  }
  if (::geteuid() != 0) {  // root reads whatever the permissions say
    fs::permissions(dir / "a.ini", fs::perms::none);
    EXPECT_EQ(error_of([&] { read_file_if_exists(dir / "a.ini"); }).kind(),
              ErrorKind::kIo);
  }
}

TEST(ReplaceFile, ReplacesWholeKeepingModeAndNeverFollowsALink) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  replace_file(target, "first");
  EXPECT_EQ(testing::read_file(target), "first");

  ::chmod(target.c_str(), 0640);
  // A link where older writers put their temporary file: neither written
  // through nor moved into the target's place.
  testing::write_file(dir / "victim", "victim");
  fs::create_symlink(dir / "victim", target + "_");
  replace_file(target, std::string("second\0\xE8", 8));
  EXPECT_EQ(testing::read_file(target), std::string("second\0\xE8", 8));
  EXPECT_EQ(testing::read_file(dir / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(target + "_"));
  EXPECT_FALSE(fs::is_symlink(target));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  fs::remove(target + "_");
  fs::remove(dir / "victim");
  EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
}

TEST(ReplaceFile, FailureAtEachStepLeavesTheTargetWholeAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  testing::write_file(target, "old placement");

  // The temporary file cannot be created: its directory is missing.
  const std::string missing = dir / "no/placemnt.ini";
  Error e = error_of([&] { replace_file(missing, "new"); });
  EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  EXPECT_NE(std::string(e.what()).find("cannot create the temporary file for " + missing),
            std::string::npos)
      << e.what();

  // A write fails half-way, as on a full disk.
  {
    FileSizeLimit limit(4096);
    e = error_of([&] { replace_file(target, std::string(100000, 'x')); });
  }
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_NE(std::string(e.what()).find("write failed"), std::string::npos) << e.what();

  // The rename fails: a directory holding a file stands in the target's place.
  const std::string folder = dir / "folder";
  fs::create_directory(folder);
  testing::write_file(folder + "/keep", "x");
  e = error_of([&] { replace_file(folder, "new"); });
  EXPECT_EQ(
      std::string(e.what()).rfind(folder + ": cannot replace it with " + folder + "_", 0),
      0u)
      << e.what();

  EXPECT_EQ(testing::read_file(target), "old placement");
  fs::remove_all(folder);
  EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
}

TEST(ReplaceFile, CommitIfAbsentNeverReplacesAFileCreatedMeanwhile) {
  ScratchDir dir;
  const std::string target = dir / "structure.hjson";
  {
    FileReplacement file(target);
    file.append("mine");
    EXPECT_TRUE(file.commit_if_absent());
  }
  EXPECT_EQ(testing::read_file(target), "mine");
  fs::remove(target);

  // Another program creates the file while this one still writes its own
  // (a check made before the write would have let it be replaced).
  {
    FileReplacement file(target);
    file.append("mine");
    testing::write_file(target, "another engineer's");
    EXPECT_FALSE(file.commit_if_absent());
  }
  EXPECT_EQ(testing::read_file(target), "another engineer's");
  EXPECT_EQ(leftovers(dir, "structure.hjson"), std::vector<std::string>{});
}

TEST(ReplaceFile, KeptTemporaryFileHoldsWhatWasWritten) {
  ScratchDir dir;
  const std::string target = dir / "signals.jsons";
  std::string kept;
  {
    FileReplacement file(target);
    file.append("line 1\n");
    kept = file.temporary_path();
    file.keep_temporary();
  }
  EXPECT_EQ(kept.rfind(target + "_", 0), 0u) << kept;
  EXPECT_EQ(testing::read_file(kept), "line 1\n");
  EXPECT_FALSE(fs::exists(target));
}

TEST(IniFile, WritesInCp1250AndAnUnrepresentableTextTouchesNoFile) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  KorConfigParser ini;
  ini.add_section("AggregateSilo1");
  ini.set("AggregateSilo1", "Name", "Štěrk 8/16");
  ini.set("AggregateSilo1", "Silo_Minor", nullptr);
  ini.write_file(target);
  EXPECT_EQ(testing::read_file(target),
            "[AggregateSilo1]\nName=\x8At\xECrk 8/16\nSilo_Minor=\n\n");

  ini.set("AggregateSilo1", "Name", "Pісок");  // Cyrillic і
  const Error e = error_of([&] { ini.write_file(target); });
  EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
  EXPECT_EQ(
      std::string(e.what()),
      target + ": line 2, column 7: character U+0456 'і' cannot be written in cp1250");
  EXPECT_EQ(KorConfigParser(target).get("AggregateSilo1", "Name"), "Štěrk 8/16");
  EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
}

}  // namespace
}  // namespace korlib
