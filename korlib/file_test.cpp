#include "korlib/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/platform/line_end.h"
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

// The names in `folder` (UTF-8), sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::u8path(folder))) {
    const std::u8string name = e.path().filename().u8string();
    out.emplace_back(name.begin(), name.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReadFile, MissingExistingAndRefusedFiles) {
  ScratchDir dir;
  testing::write_file(dir / "a.ini", std::string("[A]\0\xE8\r\n", 7));
  fs::create_directory(dir / "folder.ini");

  // Bytes as they are on disk: no CR LF taken for a line end.
  EXPECT_EQ(read_file_if_exists(dir / "a.ini"), std::string("[A]\0\xE8\r\n", 7));
  EXPECT_EQ(read_file_if_exists(dir / "missing.ini"), std::nullopt);
  EXPECT_EQ(error_of([&] { read_whole_file(dir / "missing.ini"); }).kind(),
            ErrorKind::kNotFound);

  // Existing files that cannot be read are errors naming them, never empty
  // files; a FIFO is refused without waiting for a writer.
  struct Refused {
    std::string name, why;
  };
  std::vector<Refused> refused = {{"folder.ini", "is a directory"}};
  if (testing::no_fifos().empty()) {
    testing::make_fifo(dir / "fifo.ini");
    refused.push_back({"fifo.ini", "not a regular file"});
  }
  for (const auto& c : refused) {
    const Error e = error_of([&] { read_file_if_exists(dir / c.name); });
    EXPECT_EQ(e.kind(), ErrorKind::kIo) << c.name;
    EXPECT_EQ(std::string(e.what()).rfind(dir / c.name + ": " + c.why, 0), 0u)
        << e.what();
    EXPECT_THROW(KorConfigParser(dir / c.name), Error) << c.name;
  }
}

TEST(ReadFile, AFileThisProcessMayNotReadIsAnError) {
  if (const std::string why = testing::no_permission_bits(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ScratchDir dir;
  testing::write_file(dir / "a.ini", "[A]");
  testing::set_file_mode(dir / "a.ini", 0);
  EXPECT_EQ(error_of([&] { read_file_if_exists(dir / "a.ini"); }).kind(), ErrorKind::kIo);
}

TEST(FileReplacing, ReplacesWholeKeepingModeAndBytes) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  replace_file(target, "first");
  EXPECT_EQ(testing::read_file(target), "first");

  // Binary: CR LF, a lone LF, NUL and cp1250 bytes stay as they are.
  testing::set_file_mode(target, 0640);
  const std::string bytes("[A]\r\nx=\n\0\xE8\x1A", 12);
  replace_file(target, bytes);
  EXPECT_EQ(testing::read_file(target), bytes);
  EXPECT_EQ(testing::file_mode(target), testing::mode_as_kept(0640));
  EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
}

TEST(FileReplacing, NeverWritesThroughALinkWhereTheTemporaryFileWouldBe) {
  if (const std::string why = testing::no_symbolic_links(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  replace_file(target, "first");
  // A link where older writers put their temporary file: neither written
  // through nor moved into the target's place.
  testing::write_file(dir / "victim", "victim");
  fs::create_symlink(dir / "victim", target + "_");
  replace_file(target, std::string("second\0\xE8", 8));
  EXPECT_EQ(testing::read_file(target), std::string("second\0\xE8", 8));
  EXPECT_EQ(testing::read_file(dir / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(target + "_"));
  EXPECT_FALSE(fs::is_symlink(target));
  fs::remove(target + "_");
  fs::remove(dir / "victim");
  EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
}

// Plant folders with Czech names: every call of the file layer takes the
// UTF-8 name to the system whole, whatever its code page.
TEST(FileReplacing, CzechLettersInFolderAndFileNames) {
  ScratchDir dir;
  const std::string folder = dir / "Skladové zásoby č. 2";
  fs::create_directory(fs::u8path(folder));
  const std::string target = folder + "/přehled míchačky.ini";
  replace_file(target, "Štěrk");
  EXPECT_EQ(read_whole_file(target), "Štěrk");
  EXPECT_NO_THROW(check_replaceable(target));
  {
    FileReplacement left(target);
    left.append("cut");
    left.keep_temporary();
    fs::last_write_time(fs::u8path(left.temporary_path()),
                        fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  const auto found = remove_left_temporaries(target, 60);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].error, "");
  EXPECT_EQ(testing::read_file(target), "Štěrk");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"přehled míchačky.ini"});
}

// Installations link plant files into shared folders: the file the link
// points to gets the new content (made and renamed in its own folder, with
// its mode), and the link stays a link.
TEST(FileReplacing, ALinkedFileIsReplacedWhereItLiesAndTheLinkStays) {
  if (const std::string why = testing::no_symbolic_links(); !why.empty()) {
    GTEST_SKIP() << why;
  }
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
      testing::set_file_mode(shared, 0640);
    }
    for (const auto& [link, to] : c.links) {
      fs::create_symlink(to[0] == '@' ? dir / to.substr(1) : to, dir / link);
    }
    const std::string target = dir / "comm/placemnt.ini";
    replace_file(target, "new");
    EXPECT_TRUE(fs::is_symlink(target)) << c.name;
    EXPECT_EQ(testing::read_file(shared), "new") << c.name;
    if (c.target_exists) {
      EXPECT_EQ(testing::file_mode(shared), 0640u) << c.name;
    }
    // No temporary file stays in either folder.
    std::vector<std::string> links;
    for (const auto& link : c.links)
      links.push_back(fs::path(link.first).filename().string());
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

// A plant folder linked into place (a junction on Windows): the file in it
// is replaced where it lies and the link stays; a link named like a
// temporary file is no file the layer made and stays too.
TEST(FileReplacing, AFileInALinkedFolderIsReplacedAndTheLinkStays) {
  if (const std::string why = testing::no_folder_links(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ScratchDir dir;
  fs::create_directory(dir / "shared");
  testing::write_file(dir / "shared/placemnt.ini", "old");
  testing::make_folder_link(dir / "shared", dir / "comm");
  testing::make_folder_link(dir / "shared", dir / "shared/placemnt.ini_Link01");
  replace_file(dir / "comm/placemnt.ini", "new");
  EXPECT_EQ(testing::read_file(dir / "shared/placemnt.ini"), "new");
  EXPECT_TRUE(fs::is_directory(dir / "comm"));
  EXPECT_EQ(remove_left_temporaries(dir / "comm/placemnt.ini", -1).size(), 0u);
  EXPECT_EQ(names_in(dir / "shared"),
            (std::vector<std::string>{"placemnt.ini", "placemnt.ini_Link01"}));
}

// A file without any write permission bit (the read-only attribute on
// Windows) is read only for every writer, root included (the rename would
// need only the folder's permission).
TEST(FileReplacing, AReadOnlyFileIsNotReplaced) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  testing::write_file(target, "old placement");
  std::vector<std::string> names = {target};
  if (testing::no_symbolic_links().empty()) {
    fs::create_symlink(target, dir / "link.ini");
    names.push_back(dir / "link.ini");
  }
  testing::set_file_mode(target, 0444);
  for (const std::string& name : names) {
    const Error e = error_of([&] { replace_file(name, "new"); });
    EXPECT_EQ(e.kind(), ErrorKind::kIo) << name;
    EXPECT_EQ(std::string(e.what()).rfind(target, 0), 0u) << e.what();
    EXPECT_THAT(e.what(), ::testing::HasSubstr("the file is read only"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("not replaced: " +
                                               std::string(std::strerror(EACCES))));
    EXPECT_EQ(testing::read_file(target), "old placement") << name;
    EXPECT_EQ(leftovers(dir, "placemnt.ini").size(), names.size() - 1);
    EXPECT_THAT(error_of([&] { check_replaceable(name); }).what(),
                ::testing::HasSubstr("read only"));
  }
  testing::set_file_mode(target, 0400 | 0040 | 0020);  // writable by its group only
  EXPECT_NO_THROW(check_replaceable(target));
  replace_file(target, "new");
  EXPECT_EQ(testing::read_file(target), "new");
}

// A folder that takes no new file: found before a save tries. Root may
// write any folder, so the test makes the file system read only.
TEST(FileReplacing, AFolderThatTakesNoFileIsFoundBeforehand) {
  testing::SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  const std::string target = disk.path("placemnt.ini");
  testing::write_file(target, "old placement");
  EXPECT_NO_THROW(check_replaceable(target));
  disk.make_read_only();
  const std::string folder = disk.path("");
  const Error e = error_of([&] { check_replaceable(target); });
  EXPECT_EQ(std::string(e.what()), folder.substr(0, folder.size() - 1) +
                                       ": the folder of " + target +
                                       " takes no new file: " + std::strerror(EROFS));
  EXPECT_THROW(replace_file(target, "new"), Error);
  EXPECT_EQ(testing::read_file(target), "old placement");
}

// The plant control on Windows may hold the placement file open without
// letting it be deleted: the replacement is tried again for a moment, and
// when the file stays held the save fails as locked with the file as it
// was and no temporary file left.
TEST(FileReplacing, AFileHeldOpenIsRetriedThenReportedLocked) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  testing::write_file(target, "old placement");
  {
    testing::HeldOpen held(target);
    if (!held.ok()) GTEST_SKIP() << held.why();
    const Error e = error_of([&] { replace_file(target, "new placement"); });
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_EQ(e.system_error(), EACCES) << e.what();
    EXPECT_THAT(e.what(), ::testing::HasSubstr("another program holds it open"));
    EXPECT_EQ(testing::read_file(target), "old placement");
    EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
  }
  // Let go of within the retries: the save succeeds.
  testing::HeldOpen held(target);
  ASSERT_TRUE(held.ok()) << held.why();
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    held.release();
  });
  EXPECT_NO_THROW(replace_file(target, "new placement"));
  reader.join();
  EXPECT_EQ(testing::read_file(target), "new placement");
}

// The plant control reads placemnt.ini with full sharing, as the README
// asks: a save goes through meanwhile, the reader goes on with the old
// bytes, and the next reader gets the new ones.
TEST(FileReplacing, AReaderWithFullSharingGoesOnReadingTheOldFile) {
  if (const std::string why = testing::no_replacing_open_files(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  testing::write_file(target, "old placement");
  const UniqueFd reader = open_for_reading(target);
  EXPECT_NO_THROW(replace_file(target, "new placement"));
  EXPECT_EQ(testing::read_file(target), "new placement");
  EXPECT_EQ(read_to_end(reader.get(), target), "old placement");
  EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
}

// Temporary files of writers killed before their rename: the old ones of
// the layer's own pattern go; anything else, and a replacement still being
// written, stays.
TEST(LeftTemporaries, OldOnesOfTheOwnPatternAreRemoved) {
  ScratchDir dir;
  testing::write_file(dir / "placemnt.ini", "table");
  const std::vector<std::string> old_files = {
      "placemnt.ini_Ab3xYz", "placemnt.ini_q9W2e7",  // removed
      "placemnt.ini_",       "placemnt.ini_abcdefg", "placemnt.ini_ab-def",
      "other.ini_abcdef",    "placemnt.ini.abcdef"};
  for (const auto& f : old_files) testing::write_file(dir / f, "x");
  testing::write_file(dir / "placemnt.ini_Fresh1", "being written");
  fs::create_directory(dir / "placemnt.ini_Folder");
  const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const auto& f : old_files) fs::last_write_time(dir / f, two_minutes_ago);
  // Not every system lets a folder's time be set (Wine does not): a young
  // folder is kept all the same.
  std::error_code ignored;
  fs::last_write_time(dir / "placemnt.ini_Folder", two_minutes_ago, ignored);

  const auto found = remove_left_temporaries(dir / "placemnt.ini", 60);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(fs::path(found[0].path), fs::path(dir / "placemnt.ini_Ab3xYz"));
  EXPECT_EQ(fs::path(found[1].path), fs::path(dir / "placemnt.ini_q9W2e7"));
  for (const auto& f : found) {
    EXPECT_GE(f.age_seconds, 119) << f.path;
    EXPECT_EQ(f.error, "") << f.path;
    EXPECT_FALSE(fs::exists(f.path)) << f.path;
  }
  for (std::size_t i = 2; i < old_files.size(); ++i) {
    EXPECT_TRUE(fs::exists(dir / old_files[i])) << old_files[i];
  }
  for (const char* f : {"placemnt.ini_Fresh1", "placemnt.ini_Folder", "placemnt.ini"}) {
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  }
}

// Beside a link to the file and beside the file it links to; a link named
// like a temporary file stays.
TEST(LeftTemporaries, BesideTheLinkAndBesideTheLinkedFile) {
  if (const std::string why = testing::no_symbolic_links(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ScratchDir dir;
  fs::create_directory(dir / "comm");
  fs::create_directory(dir / "shared");
  testing::write_file(dir / "shared/placemnt.ini", "table");
  fs::create_symlink("../shared/placemnt.ini", dir / "comm/placemnt.ini");
  const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const char* f : {"comm/placemnt.ini_Ab3xYz", "shared/placemnt.ini_q9W2e7"}) {
    testing::write_file(dir / f, "x");
    fs::last_write_time(dir / f, two_minutes_ago);
  }
  fs::create_symlink(dir / "shared/placemnt.ini", dir / "shared/placemnt.ini_Link01");

  const auto found = remove_left_temporaries(dir / "comm/placemnt.ini", -1);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, dir / "comm/placemnt.ini_Ab3xYz");
  EXPECT_EQ(found[1].path, dir / "comm/../shared/placemnt.ini_q9W2e7");
  EXPECT_TRUE(fs::is_symlink(dir / "shared/placemnt.ini_Link01"));
  EXPECT_EQ(testing::read_file(dir / "shared/placemnt.ini"), "table");
}

TEST(FileReplacing, FailureAtEachStepLeavesTheTargetWholeAndNoTemporaryFile) {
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

TEST(FileReplacing, AWriteThatFailsHalfWayLeavesTheTargetWhole) {
  ScratchDir dir;
  const std::string target = dir / "placemnt.ini";
  testing::write_file(target, "old placement");
  Error e(ErrorKind::kIo, "");
  {
    testing::FileSizeLimit limit(4096);
    if (!limit.ok()) GTEST_SKIP() << limit.why();
    e = error_of([&] { replace_file(target, std::string(100000, 'x')); });
  }
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_NE(std::string(e.what()).find("write failed"), std::string::npos) << e.what();
  EXPECT_EQ(testing::read_file(target), "old placement");
  EXPECT_EQ(leftovers(dir, "placemnt.ini"), std::vector<std::string>{});
}

TEST(FileReplacing, CommitIfAbsentNeverReplacesAFileCreatedMeanwhile) {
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

TEST(FileReplacing, KeptTemporaryFileHoldsWhatWasWritten) {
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
  // CR LF on Windows, LF elsewhere, written as such.
  const std::string end(kLineEnd);
  EXPECT_EQ(testing::read_file(target), "[AggregateSilo1]" + end +
                                            "Name=\x8At\xECrk 8/16" + end +
                                            "Silo_Minor=" + end + end);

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
