#include "korlib/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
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

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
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

// Installations link plant files into shared folders: the file the link
// points to gets the new content (made and renamed in its own folder, with
// its mode), and the link stays a link.
TEST(ReplaceFile, ALinkedFileIsReplacedWhereItLiesAndTheLinkStays) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it holds
    bool target_exists;
  } cases[] = {
      {"an absolute link", {{"comm/placemnt.ini", "@shared/placemnt.ini"}}, true},
      {"a relative link", {{"comm/placemnt.ini", "../shared/placemnt.ini"}}, true},
      {"a link to a link",
       {{"comm/placemnt.ini", "../comm/next.ini"},
        {"comm/next.ini", "@shared/placemnt.ini"}},
       true},
      {"a link to a file not there yet",
       {{"comm/placemnt.ini", "../shared/placemnt.ini"}},
       false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir / "comm");
    fs::create_directory(dir / "shared");
    const std::string shared = dir / "shared/placemnt.ini";
    if (c.target_exists) {
      testing::write_file(shared, "old");
      ::chmod(shared.c_str(), 0640);
    }
    for (const auto& [link, to] : c.links) {
      fs::create_symlink(to[0] == '@' ? dir / to.substr(1) : to, dir / link);
    }
    const std::string target = dir / "comm/placemnt.ini";
    replace_file(target, "new");
    EXPECT_TRUE(fs::is_symlink(target)) << c.name;
    EXPECT_EQ(testing::read_file(shared), "new") << c.name;
    struct stat st;
    ASSERT_EQ(::stat(shared.c_str(), &st), 0) << c.name;
    if (c.target_exists) EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
    // No temporary file stays in either folder.
    std::vector<std::string> links;
    for (const auto& link : c.links) links.push_back(fs::path(link.first).filename());
    std::sort(links.begin(), links.end());
    EXPECT_EQ(names_in(dir / "comm"), links) << c.name;
    EXPECT_EQ(names_in(dir / "shared"), std::vector<std::string>{"placemnt.ini"})
        << c.name;
  }

  ScratchDir dir;
  fs::create_symlink("loop.ini", dir / "loop.ini");
  const Error e = error_of([&] { replace_file(dir / "loop.ini", "new"); });
  EXPECT_EQ(std::string(e.what()),
            dir / "loop.ini" + ": cannot follow its links: " + std::strerror(ELOOP));
}

// A file without any write permission bit is read only for every writer,
// root included (the rename would need only the folder's permission).
TEST(ReplaceFile, AReadOnlyFileIsNotReplaced) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  testing::write_file(target, "old placement");
  fs::create_symlink(target, dir / "link.ini");
  ::chmod(target.c_str(), 0444);
  for (const std::string& name : {target, dir / "link.ini"}) {
    const Error e = error_of([&] { replace_file(name, "new"); });
    EXPECT_EQ(e.kind(), ErrorKind::kIo) << name;
    EXPECT_EQ(std::string(e.what()).rfind(target, 0), 0u) << e.what();
    EXPECT_THAT(e.what(), ::testing::HasSubstr("the file is read only (mode 444), not "
                                               "replaced: Permission denied"));
    EXPECT_EQ(testing::read_file(target), "old placement") << name;
    EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{"link.ini"});
    EXPECT_THAT(error_of([&] { check_replaceable(name); }).what(),
                ::testing::HasSubstr("read only"));
  }
  ::chmod(target.c_str(), 0400 | 0040 | 0020);  // writable by its group only
  EXPECT_NO_THROW(check_replaceable(target));
  replace_file(target, "new");
  EXPECT_EQ(testing::read_file(target), "new");
}

// A folder that takes no new file: found before a save tries. Root may
// write any folder, so the test makes the file system read only.
TEST(ReplaceFile, AFolderThatTakesNoFileIsFoundBeforehand) {
  testing::SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  const std::string target = disk.path("placemnt.ini");
  testing::write_file(target, "old placement");
  EXPECT_NO_THROW(check_replaceable(target));
  ASSERT_EQ(
      ::mount(nullptr, disk.path("").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
      0)
      << std::strerror(errno);
  const std::string folder = disk.path("");
  const Error e = error_of([&] { check_replaceable(target); });
  EXPECT_EQ(std::string(e.what()), folder.substr(0, folder.size() - 1) +
                                       ": the folder of " + target +
                                       " takes no new file: " + std::strerror(EROFS));
  EXPECT_THROW(replace_file(target, "new"), Error);
  EXPECT_EQ(testing::read_file(target), "old placement");
}

// Temporary files of writers killed before their rename: the old ones of
// the layer's own pattern go, beside the file and beside the link to it;
// anything else, and a replacement still being written, stays.
TEST(LeftTemporaries, OldOnesOfTheOwnPatternAreRemoved) {
  ScratchDir dir;
  fs::create_directory(dir / "comm");
  fs::create_directory(dir / "shared");
  testing::write_file(dir / "shared/placemnt.ini", "table");
  fs::create_symlink("../shared/placemnt.ini", dir / "comm/placemnt.ini");
  const std::vector<std::string> old_files = {
      "comm/placemnt.ini_Ab3xYz",   "shared/placemnt.ini_q9W2e7",  // removed
      "shared/placemnt.ini_",       "shared/placemnt.ini_abcdefg",
      "shared/placemnt.ini_ab-def", "shared/other.ini_abcdef",
      "shared/placemnt.ini.abcdef"};
  for (const auto& f : old_files) testing::write_file(dir / f, "x");
  testing::write_file(dir / "shared/placemnt.ini_Fresh1", "being written");
  fs::create_directory(dir / "shared/placemnt.ini_Folder");
  fs::create_symlink(dir / "shared/placemnt.ini", dir / "shared/placemnt.ini_Link01");
  const timespec two_minutes_ago[2] = {{::time(nullptr) - 120, 0},
                                       {::time(nullptr) - 120, 0}};
  for (const auto& f : old_files) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / f).c_str(), two_minutes_ago, 0), 0) << f;
  }
  for (const char* f : {"shared/placemnt.ini_Folder", "shared/placemnt.ini_Link01"}) {
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, (dir / f).c_str(), two_minutes_ago, AT_SYMLINK_NOFOLLOW), 0)
        << f;
  }

  const auto found = remove_left_temporaries(dir / "comm/placemnt.ini", 60);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, dir / "comm/placemnt.ini_Ab3xYz");
  EXPECT_EQ(found[1].path, dir / "comm/../shared/placemnt.ini_q9W2e7");
  for (const auto& f : found) {
    EXPECT_GE(f.age_seconds, 119) << f.path;
    EXPECT_EQ(f.error, "") << f.path;
    EXPECT_FALSE(fs::exists(f.path)) << f.path;
  }
  for (std::size_t i = 2; i < old_files.size(); ++i) {
    EXPECT_TRUE(fs::exists(dir / old_files[i])) << old_files[i];
  }
  for (const char* f : {"shared/placemnt.ini_Fresh1", "shared/placemnt.ini_Folder",
                        "shared/placemnt.ini_Link01", "shared/placemnt.ini"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / f))) << f;
  }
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
