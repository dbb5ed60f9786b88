/*
 * Checks how the candidate searches choose among paths, using real files in scratch directories. A
 * fixture provides one tree that relative paths reach through the working directory and a second
 * that stands in for the absolute locations; a test creates entries, passes a location list or a
 * pattern and compares the result. The working directory belongs to the whole process, so the
 * fixture sets it before each test body and restores it afterwards. A last test needs no files and
 * fixes the order of the lists themselves.
 */
#include "korlib/utils/candidates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "korlib/constants.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using testing::ScratchDir;
using ::testing::UnorderedElementsAre;
using testing::write_file;

// A scratch installation: `root` stands for /kor300 and the working
// directory is root/dosel, so "../set" and "<root>/set" are one place.
class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(root_.path() / "dosel");
    std::filesystem::current_path(root_.path() / "dosel");
  }
  // Runs before the members are destroyed, so the process has already left the scratch tree when
  // root_ goes away.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  void make_file(const std::string& rel) {
    std::filesystem::create_directories((root_.path() / rel).parent_path());
    write_file(root_ / rel, "x");
  }
  void make_dir(const std::string& rel) {
    std::filesystem::create_directories(root_.path() / rel);
  }
  // The list with /kor300 replaced by a second scratch root, so tests never
  // touch the machine's installation.
  std::vector<std::string> rooted(const Locations& list) {
    // Dropping the 8 characters of "/kor300/" leaves a relative rest: "/kor300/set/parameters.ini"
    // becomes set/parameters.ini below other_. A rest that still began with a slash would replace
    // other_ in the path join instead of extending it.
    std::vector<std::string> out;
    for (std::string_view p : list) {
      out.push_back(p.starts_with("/kor300/") ? (other_.path() / p.substr(8)).string()
                                              : std::string(p));
    }
    return out;
  }
  void make_other(const std::string& rel) {
    std::filesystem::create_directories((other_.path() / rel).parent_path());
    write_file(other_ / rel, "x");
  }
  // The views point into the strings of `list`, which must outlive the result.
  static std::vector<std::string_view> views(const std::vector<std::string>& list) {
    return {list.begin(), list.end()};
  }

  ScratchDir root_, other_;
  std::filesystem::path old_cwd_;
};

TEST_F(Installation, RelativeCandidatesWinOverTheRoot) {
  make_file("set/parameters.ini");
  make_other("set/parameters.ini");
  const auto list = rooted(PARAMETERS_INI_LOCATIONS);
  EXPECT_EQ(try_file(views(list)), "../set/parameters.ini");
  std::filesystem::remove(root_.path() / "set/parameters.ini");
  EXPECT_EQ(try_file(views(list)), (other_.path() / "set/parameters.ini").string());
}

// A plain file occupies the list's first entry and must be passed over. The list is used without
// rooted() because its third entry matches, ahead of the /kor300 entries.
TEST_F(Installation, TryDirSkipsAPlainFile) {
  make_file("comm/ctr_man");
  make_dir("comm/sk/ctr_man");
  EXPECT_EQ(try_dir(CTR_MAN_LOCATIONS), "../comm/sk/ctr_man");
  EXPECT_EQ(try_dir({"../comm/ctr_man"}), std::nullopt);
  EXPECT_EQ(try_file({"../comm/sk/ctr_man"}), std::nullopt);
}

TEST_F(Installation, SignalsTakeTheFirstPatternThatMatches) {
  make_file("signalsrecorder/signals_1.jsons");
  make_file("signalsrecorder/signals_2.jsons");
  make_file("signalsrecorder/other.dat");
  make_other("signalsrecorder/signals_0.dat");
  const auto list = rooted(SIGNALS_DAT_LOCATIONS);
  const auto found = try_file_glob(views(list));
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(*found, UnorderedElementsAre("../signalsrecorder/signals_1.jsons",
                                           "../signalsrecorder/signals_2.jsons"));

  // The .dat pattern stands earlier in the list than the .jsons one, so a single new file changes
  // the whole answer: matches of different patterns are not combined.
  make_file("signalsrecorder/signals_3.dat");
  EXPECT_EQ(try_file_glob(views(list)),
            std::vector<std::string>{"../signalsrecorder/signals_3.dat"});
  EXPECT_EQ(try_file_glob({"../nowhere/signals*.dat", "../signalsrecorder/none*"}),
            std::nullopt);
}

TEST_F(Installation, WildcardsPerComponentAndDotFiles) {
  make_file("a/x1/r.dat");
  make_file("a/x2/r.dat");
  make_file("a/y1/r.dat");
  make_file("a/.hidden");
  make_file("a/file1");
  make_file("b/.x1/r.dat");
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"../a/x?/r.dat", {"../a/x1/r.dat", "../a/x2/r.dat"}},
      {"../a/[xy]1/*", {"../a/x1/r.dat", "../a/y1/r.dat"}},
      {"../a/[!x]1/r.dat", {"../a/y1/r.dat"}},
      {"../*/x1/r.dat", {"../a/x1/r.dat"}},
      {"../a/*", {"../a/x1", "../a/x2", "../a/y1", "../a/file1"}},
      {"../a/.*", {"../a/.hidden"}},
      {"../a/*1/", {"../a/x1/", "../a/y1/"}},
      {"../b/*/r.dat", {}},
      {"../b/.*/r.dat", {"../b/.x1/r.dat"}},
      {"../a/file1", {"../a/file1"}},
      {"../a/file1/*", {}},
      {"../a/missing", {}},
      {"*", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(glob_in_order(c.pattern),
                ::testing::UnorderedElementsAreArray(c.expected))
        << c.pattern;
  }
  const std::string absolute = (root_.path() / "a/x1/*").string();
  EXPECT_EQ(glob_in_order(absolute),
            std::vector<std::string>{(root_.path() / "a/x1/r.dat").string()});
}

TEST(Locations, ListsKeepTheirOrderOfPreference) {
  EXPECT_EQ(PARAM_CAPTIONS_LOCATIONS,
            (Locations{"../lingual/data/param.ini", "../lingual/data/cs/param.cs",
                       "/kor300/lingual/data/cs/param.cs", "../lingual/data/sk/param.sk",
                       "/kor300/lingual/data/sk/param.sk"}));
  // ASSERT ends the test on a wrong size, so the indexing below stays in range.
  ASSERT_EQ(SIGNALS_DAT_LOCATIONS.size(), 15u);
  EXPECT_EQ(SIGNALS_DAT_LOCATIONS[1], "../signalsrecorder/signals*.jsons");
  EXPECT_EQ(SIGNALS_DAT_LOCATIONS[10], "/kor300/history/signals/signals*.dat");
  for (const Locations* list :
       {&CTR_MAN_LOCATIONS, &DIS_MAN_LOCATIONS, &MAN_CTR_LOCATIONS, &MAN_DIS_LOCATIONS}) {
    // The size check also guards front(), whose name builds the expected list: the plain, cs and
    // sk places below ../comm first, then the same three below /kor300.
    ASSERT_EQ(list->size(), 6u);
    const std::string name(list->front().substr(8));  // after "../comm/"
    const std::vector<std::string> expected = {
        "../comm/" + name,      "../comm/cs/" + name,      "../comm/sk/" + name,
        "/kor300/comm/" + name, "/kor300/comm/cs/" + name, "/kor300/comm/sk/" + name};
    EXPECT_EQ(std::vector<std::string>(list->begin(), list->end()), expected);
  }
}

}  // namespace
}  // namespace korlib
