#include "kordosel/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>

#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/jsons.h"
#include "testing/system.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::Record;
using korlib::SiloToBin;

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glo = AppState{};
    glo.silo_to_bin = SiloToBin{{"Aggregate", 1, 2}, {"Aggregate", 2, 2}};
    ini_ = tree_.path("comm/placemnt.ini").string();
    history_ = tree_.path("dosel/placement_history.jsons").string();
    tree_.write("comm/placemnt.ini",
                "[AggregateSilo1]\nName=0/4\nLongName=P\nType=Aggregate\nSilo_Minor=\n"
                "Substitution=0\n");
    glo.placements = korlib::placements_from_ini_f(ini_, &glo.silo_to_bin);
    glo.placement_ini_fn = ini_;
    glo.placement_file_seen = tree_.read("comm/placemnt.ini");
  }

  std::vector<std::string> history_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(tree_.read("dosel/placement_history.jsons"));
    // Each line ends with the system's line end.
    for (std::string l; std::getline(in, l);) {
      EXPECT_EQ(korlib::kLineEnd == "\r\n", !l.empty() && l.back() == '\r') << l;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
    return lines;
  }

  korlib::testing::PlantTree tree_;
  std::string ini_, history_;
};

Record front_end_record(Record name, Record minor, Record subst) {
  Record r = Record::object(
      {{"type", "Aggregate"}, {"silo_minor", minor}, {"substitution", subst}});
  if (!name.is_null()) {
    r["name"] = name;
    r["name_long"] = name;
    r["subtype"] = "Aggregate";
  }
  return r;
}

TEST_F(SaveTest, RewritesBothSectionsAndAppendsWholeTable) {
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 1), ini_, history_,
                     glo.silo_to_bin);
  save_new_placement("AggregateSilo1", front_end_record(nullptr, nullptr, 0), ini_,
                     history_, glo.silo_to_bin);
  EXPECT_EQ(
      tree_.read("comm/placemnt.ini"),
      korlib::with_system_line_ends(
          "[Aggregate_Bin2_Silo1]\nName=\nLongName=\nType=\nSilo_Minor=\nSubstitution="
          "0\n\n"
          "[AggregateSilo1]\nName=\nLongName=\nType=\nSilo_Minor=\nSubstitution=0\n\n"
          "[Aggregate_Bin2_Silo2]\nName=4/8\nLongName=4/8\nType=Aggregate\nSilo_Minor=1\n"
          "Substitution=1\n\n"
          "[AggregateSilo2]\nName=4/8\nLongName=4/8\nType=Aggregate\nSilo_Minor=1\n"
          "Substitution=1\n\n"));
  EXPECT_THAT(tree_.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty());
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex first(
      R"(\{"t": \d+\.\d+, "placements": \{"AggregateSilo1": \{"type": "Aggregate", )"
      R"("subtype": "Aggregate", "name": "0/4", "name_long": "P", "silo_minor": null, )"
      R"("substitution": 0\}, "AggregateSilo2": \{"type": "Aggregate", "silo_minor": 1, )"
      R"("substitution": 1, "name": "4/8", "name_long": "4/8", "subtype": "Aggregate"\}\}\})");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  // The record without material fields stays without them in the history.
  EXPECT_THAT(lines[1],
              ::testing::HasSubstr(
                  R"({"AggregateSilo1": {"type": "Aggregate", "silo_minor": null, )"
                  R"("substitution": 0}, )"));
}

TEST_F(SaveTest, FailedWriteChangesNothingAndLaterSavesWork) {
  const std::string file_before = tree_.read("comm/placemnt.ini");
  const Record table_before = glo.placements;
  EXPECT_THROW(
      save_new_placement("AggregateSilo2", front_end_record("\xE5\x90\x8D", 1, 0), ini_,
                         history_, glo.silo_to_bin),
      korlib::Error);
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), file_before);
  EXPECT_FALSE(tree_.exists("dosel/placement_history.jsons"));
  EXPECT_EQ(glo.placements, table_before);

  // A placement file that exists but cannot be read is never taken as an
  // empty one: the save fails and the other silos are not wiped.
  std::filesystem::rename(ini_, ini_ + ".saved");
  std::filesystem::create_directory(ini_);
  EXPECT_THROW(save_new_placement("AggregateSilo2", front_end_record("ok", 1, 0), ini_,
                                  history_, glo.silo_to_bin),
               korlib::Error);
  EXPECT_EQ(glo.placements, table_before);
  std::filesystem::remove(ini_);
  std::filesystem::rename(ini_ + ".saved", ini_);

  save_new_placement("AggregateSilo2", front_end_record("ok", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  EXPECT_EQ(history_lines().size(), 1u);
  EXPECT_EQ(glo.placements["AggregateSilo2"]["name"], "ok");
}

TEST_F(SaveTest, ConcurrentSavesNeverInterleave) {
  constexpr int kThreads = 4, kSaves = 25;
  save_new_placement("AggregateSilo2", front_end_record("first", nullptr, 0), ini_,
                     history_, glo.silo_to_bin);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        save_new_placement(
            t % 2 ? "AggregateSilo1" : "AggregateSilo2",
            front_end_record("m" + std::to_string(t * 100 + i), nullptr, 0), ini_,
            history_, glo.silo_to_bin);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::size_t n = 0;
  for (const auto& line : history_lines()) {
    const Record r = Record::parse(line);
    EXPECT_EQ(r["placements"].size(), 2u);
    ++n;
  }
  EXPECT_EQ(n, static_cast<std::size_t>(1 + kThreads * kSaves));
  const Record file = korlib::placements_from_ini_f(ini_, &glo.silo_to_bin);
  for (const char* k : {"AggregateSilo1", "AggregateSilo2"}) {
    EXPECT_EQ(file[k]["name"], glo.placements[k]["name"]) << k;
  }
}

korlib::Error save_error(const std::function<void()>& save) {
  try {
    save();
  } catch (const korlib::Error& e) {
    return e;
  }
  ADD_FAILURE() << "the save did not fail";
  return korlib::Error(korlib::ErrorKind::kIo, "");
}

// A full disk: the placement file and the history lie on a small file
// system of their own that the test fills to the last byte.
TEST_F(SaveTest, FullDiskFailsTheSaveAndTheNextOneAfterFreeingWorks) {
  korlib::testing::SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  const std::string ini = disk.path("placemnt.ini"), history = disk.path("history.jsons");
  korlib::placements_to_ini_f(glo.placements, ini, glo.silo_to_bin);
  append_history_record(history, glo.placements);
  const std::string ini_before = tree_.read(ini), history_before = tree_.read(history);
  const Record table_before = glo.placements;

  disk.fill();
  const korlib::Error e = save_error([&] {
    save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini, history,
                       glo.silo_to_bin);
  });
  EXPECT_EQ(e.kind(), korlib::ErrorKind::kIo);
  EXPECT_THAT(e.what(), ::testing::HasSubstr(ini));
  EXPECT_THAT(e.what(), ::testing::HasSubstr("No space left on device"));
  EXPECT_EQ(tree_.read(ini), ini_before);
  EXPECT_EQ(tree_.read(history), history_before);
  EXPECT_EQ(glo.placements, table_before);

  disk.free();
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini, history,
                     glo.silo_to_bin);
  EXPECT_EQ(
      korlib::placements_from_ini_f(ini, &glo.silo_to_bin)["AggregateSilo2"]["name"],
      "4/8");
  EXPECT_EQ(
      Record::parse(tree_.read(history).substr(history_before.size()))["placements"],
      glo.placements);
}

// A history line that the full disk cuts short is taken back: the history
// ends with a whole line.
TEST_F(SaveTest, HistoryLineCutByFullDiskIsTakenBack) {
  korlib::testing::SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  const std::string history = disk.path("history.jsons");
  // The history's last page keeps 10 bytes free, fewer than a line needs.
  const std::string line = R"({"t": 1.5, "placements": {}})"
                           "\n";
  std::ofstream(history) << std::string(4096 - 10 - line.size(), ' ') << line;
  const std::string before = tree_.read(history);
  disk.fill();
  const korlib::Error e =
      save_error([&] { append_history_record(history, glo.placements); });
  EXPECT_THAT(e.what(), ::testing::HasSubstr("No space left on device"));
  EXPECT_EQ(tree_.read(history), before);
}

// Files another program or the administrator locked: the immutable
// attribute stops every write, rename and delete, also of root (a plain
// read-only mode would not stop the root the plant PC runs dosel as).
TEST_F(SaveTest, LockedPlacementOrHistoryFailsTheSaveWithNothingChanged) {
  append_history_record(history_, glo.placements);
  for (const std::string* locked : {&ini_, &history_}) {
    SCOPED_TRACE(*locked);
    const std::string ini_before = tree_.read(ini_),
                      history_before = tree_.read(history_);
    const Record table_before = glo.placements;
    {
      korlib::testing::ImmutableFile lock(*locked);
      if (!lock.ok()) GTEST_SKIP() << lock.why();
      const korlib::Error e = save_error([&] {
        save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_,
                           history_, glo.silo_to_bin);
      });
      EXPECT_EQ(e.kind(), korlib::ErrorKind::kIo);
      EXPECT_THAT(e.what(), ::testing::HasSubstr(*locked));
      EXPECT_EQ(save_failure_reason(std::make_exception_ptr(e)), "locked") << e.what();
    }
    EXPECT_EQ(tree_.read(ini_), ini_before);
    EXPECT_EQ(tree_.read(history_), history_before);
    EXPECT_EQ(glo.placements, table_before);
    EXPECT_THAT(tree_.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty());
  }
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  EXPECT_EQ(history_lines().size(), 2u);
}

// The plant control holds placemnt.ini open while it reads, without letting
// it be replaced: the save retries for a moment, then fails as locked with
// nothing changed, and goes through once the file is let go.
TEST_F(SaveTest, PlacementFileHeldByThePlantControlIsLocked) {
  append_history_record(history_, glo.placements);
  const std::string ini_before = tree_.read("comm/placemnt.ini"),
                    history_before = tree_.read("dosel/placement_history.jsons");
  const Record table_before = glo.placements;
  korlib::testing::HeldOpen held(ini_);
  if (!held.ok()) GTEST_SKIP() << held.why();
  const korlib::Error e = save_error([&] {
    save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                       glo.silo_to_bin);
  });
  EXPECT_EQ(save_failure_reason(std::make_exception_ptr(e)), "locked") << e.what();
  EXPECT_THAT(e.what(), ::testing::HasSubstr(ini_));
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), ini_before);
  EXPECT_EQ(tree_.read("dosel/placement_history.jsons"), history_before);
  EXPECT_EQ(glo.placements, table_before);
  EXPECT_THAT(tree_.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty());

  held.release();
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  EXPECT_EQ(history_lines().size(), 2u);
}

// A placement file that its owner made read only (no write permission bit)
// is refused as a locked one, also for root: a rename would replace it, as
// only the folder's permission counts for that.
TEST_F(SaveTest, ReadOnlyPlacementFileIsLockedForEveryone) {
  append_history_record(history_, glo.placements);
  const std::string ini_before = tree_.read("comm/placemnt.ini"),
                    history_before = tree_.read("dosel/placement_history.jsons");
  const Record table_before = glo.placements;
  std::filesystem::permissions(ini_, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  std::exception_ptr failure;
  try {
    save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                       glo.silo_to_bin);
  } catch (const korlib::Error& e) {
    failure = std::current_exception();
    EXPECT_THAT(e.what(), ::testing::HasSubstr(ini_ + ": the file is read only"));
  }
  ASSERT_TRUE(failure) << "the save of a read-only placement file did not fail";
  EXPECT_EQ(save_failure_reason(failure), "locked");
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), ini_before);
  EXPECT_EQ(tree_.read("dosel/placement_history.jsons"), history_before);
  EXPECT_EQ(glo.placements, table_before);
  EXPECT_THAT(tree_.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty());

  std::filesystem::permissions(ini_, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  EXPECT_EQ(history_lines().size(), 2u);
}

// Something that can keep no line put in the history's place after
// start-up: the save opens the history for its line before it touches the
// placement file, so it is refused with nothing changed.
TEST_F(SaveTest, HistoryThatCannotTakeALineRefusesTheSaveWithNothingChanged) {
  namespace fs = std::filesystem;
  append_history_record(history_, glo.placements);
  const std::string kept = history_ + ".kept";
  fs::rename(history_, kept);
  std::unique_ptr<korlib::testing::Fifo> fifo;
  // Each case makes the thing in the history's place, or says why this
  // system has none.
  const struct {
    const char* what;
    std::function<std::string()> make;
  } cases[] = {
      {"a FIFO",
       [&] {
         fifo = std::make_unique<korlib::testing::Fifo>(history_);
         return fifo->ok() ? "" : fifo->why();
       }},
      {"a FIFO that has a reader",
       [&] {
         fifo = std::make_unique<korlib::testing::Fifo>(history_, true);
         return fifo->ok() ? "" : fifo->why();
       }},
      {"a directory",
       [&] {
         fs::create_directory(history_);
         return std::string();
       }},
      {"a symbolic link to the history",
       [&] {
         std::string why;
         return korlib::testing::make_symlink(kept, history_, why) ? "" : why;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (const std::string why_not = c.make(); !why_not.empty()) {
      std::cout << "not tried on this system: " << c.what << ": " << why_not << "\n";
      continue;
    }
    const std::string ini_before = tree_.read(ini_), kept_before = tree_.read(kept);
    const Record table_before = glo.placements;
    const korlib::Error e = save_error([&] {
      save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                         glo.silo_to_bin);
    });
    EXPECT_EQ(e.kind(), korlib::ErrorKind::kIo);
    EXPECT_THAT(e.what(), ::testing::HasSubstr(history_));
    EXPECT_EQ(tree_.read(ini_), ini_before);
    EXPECT_EQ(tree_.read(kept), kept_before);
    EXPECT_EQ(glo.placements, table_before);
    EXPECT_THAT(tree_.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty());
    fifo.reset();
    fs::remove(history_);
  }
  // The history back in its place: the save goes through.
  fs::rename(kept, history_);
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  EXPECT_EQ(history_lines().size(), 2u);
}

// Installations link placemnt.ini into a shared folder, where the plant
// control reads it: a save replaces the shared file and keeps the link.
TEST_F(SaveTest, LinkedPlacementFileIsSavedWhereItLies) {
  tree_.write("shared/placemnt.ini", tree_.read("comm/placemnt.ini"));
  std::filesystem::remove(ini_);
  if (std::string why;
      !korlib::testing::make_symlink("../shared/placemnt.ini", ini_, why)) {
    GTEST_SKIP() << why;
  }
  for (const char* name : {"4/8", "8/16"}) {
    save_new_placement("AggregateSilo2", front_end_record(name, 1, 0), ini_, history_,
                       glo.silo_to_bin);
    EXPECT_TRUE(std::filesystem::is_symlink(ini_)) << name;
    EXPECT_EQ(korlib::placements_from_ini_f(tree_.path("shared/placemnt.ini").string(),
                                            &glo.silo_to_bin)["AggregateSilo2"]["name"],
              name);
  }
  EXPECT_THAT(tree_.temporary_files("shared/placemnt.ini"), ::testing::IsEmpty());
  EXPECT_THAT(tree_.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty());
  EXPECT_EQ(history_lines().size(), 2u);
}

// Another program changed the placement file between two saves (and left a
// section of its own): the next save takes that file's table as its base,
// so the other program's change of another silo stays, and its section too.
TEST_F(SaveTest, AnotherProgramsChangeIsTheBaseOfTheNextSave) {
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  tree_.write("comm/placemnt.ini",
              "[General]\r\nVersion=1\r\n\r\n"
              "[AggregateSilo2]\r\nName=4/8\r\nLongName=4/8\r\nType=Aggregate\r\n"
              "Silo_Minor=1\r\nSubstitution=1\r\n\r\n"
              "[AggregateSilo1]\r\nName=0/4\r\nType=Aggregate\r\n");
  ::testing::internal::CaptureStderr();
  save_new_placement("AggregateSilo1", front_end_record("8/16", nullptr, 0), ini_,
                     history_, glo.silo_to_bin);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(glo.placements["AggregateSilo2"]["substitution"], 1);
  EXPECT_EQ(glo.placements["AggregateSilo1"]["name"], "8/16");
  const std::string file = tree_.read("comm/placemnt.ini");
  EXPECT_THAT(file, ::testing::HasSubstr(korlib::with_system_line_ends(
                        "[AggregateSilo2]\nName=4/8\nLongName=4/8\n"
                        "Type=Aggregate\nSilo_Minor=1\nSubstitution=1\n")));
  EXPECT_THAT(file, ::testing::EndsWith(
                        korlib::with_system_line_ends("[General]\nVersion=1\n\n")));
  EXPECT_EQ(Record::parse(history_lines().back())["placements"], glo.placements);

  // The file as dosel wrote it is no change of another program.
  glo.placements["AggregateSilo2"]["substitution"] = 0;
  save_new_placement("AggregateSilo1", front_end_record("0/4", nullptr, 0), ini_,
                     history_, glo.silo_to_bin);
  EXPECT_EQ(glo.placements["AggregateSilo2"]["substitution"], 0);
}

// A save is answered only when its history line is on the disk; after a
// crash between the placement file and the history, start-up appends the
// file's table once, so that the history ends with what the file holds.
TEST_F(SaveTest, StartupBringsABehindHistoryUpToDate) {
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  ASSERT_EQ(history_lines().size(), 1u);
  bring_history_up_to_date(history_, glo.placements);  // in step: nothing to add
  EXPECT_EQ(history_lines().size(), 1u);

  // The file read back carries all six fields in the file's order and the
  // history the front end's fields: the same placements all the same.
  const Record from_file = korlib::placements_from_ini_f(ini_, &glo.silo_to_bin);
  bring_history_up_to_date(history_, from_file);
  EXPECT_EQ(history_lines().size(), 1u);

  Record changed = from_file;
  changed["AggregateSilo2"]["substitution"] = 1;
  ::testing::internal::CaptureStderr();
  bring_history_up_to_date(history_, changed);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(history_lines().size(), 2u);
  EXPECT_EQ(Record::parse(history_lines().back())["placements"], changed);
}

// The reason of a failed save follows the system's error number, not words
// in the message: a file name that reads like an error text changes nothing.
TEST(SaveFailureReason, FollowsTheSystemErrorNumber) {
  const struct {
    korlib::Error error;
    const char* reason;
  } cases[] = {
      {korlib::posix_error("placemnt.ini: cannot write", ENOSPC), "disk_full"},
      {korlib::posix_error("placemnt.ini: cannot open", EPERM), "locked"},
      {korlib::posix_error("placemnt.ini: cannot open", EROFS), "locked"},
      {korlib::posix_error("placemnt.ini: cannot write", EIO), "internal"},
      {korlib::Error(korlib::ErrorKind::kIo,
                     "/plant/No space left on device/placemnt.ini: is a directory, not a "
                     "file"),
       "internal"},
      {korlib::Error(korlib::ErrorKind::kEncoding, "placemnt.ini: not cp1250"),
       "invalid_value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_failure_reason(std::make_exception_ptr(c.error)), c.reason)
        << c.error.what();
  }
  if (const auto quota = korlib::testing::quota_error_number()) {
    EXPECT_EQ(save_failure_reason(std::make_exception_ptr(
                  korlib::posix_error("placemnt.ini: cannot write", *quota))),
              "disk_full");
  }
}

}  // namespace
}  // namespace kordosel
