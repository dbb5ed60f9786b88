/*
 * Checks the writers by the exact text they leave in a parser or a file. The parser tests cover
 * text forms, the place of keys and refused records; the file tests add encoding, creation and
 * failures at several stages. Expected texts pass through with_system_line_ends, because the
 * output uses the platform's line ends. The failure tests compare the whole content before and
 * after, so even a partial write would show.
 */
#include "korlib/comm/record_writers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "korlib/dict_ini.h"
#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "testing/testing.h"

namespace korlib::comm {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Null leaves an empty value, 2.0 keeps its decimal part and 1e16 is written as 1e+16. The
// materials stand between _hidden and t, just where the list was in the record. Their _k_orig and
// _type are left out, while the top-level _hidden is written.
TEST(CommWriters, WriteTheRecordWithMaterialsAndTextForms) {
  KorConfigParser ini;
  const Record record = {
      {"ID", 7},
      {"Volume", 2.0},
      {"Print", true},
      {"Cancel", false},
      {"Note", nullptr},
      {"_hidden", "top-level _ keys are written"},
      {"materials",
       {{{"Weight", 312.5}, {"Bin", 3}, {"_k_orig", "Cement0"}, {"_type", "Cement"}},
        {{"Dry", true}, {"_k_orig", "Water1"}}}},
      {"t", 1e16},
  };
  order_to_ini(record, ini);
  EXPECT_EQ(ini.to_text(),
            with_system_line_ends(
                "[Order]\nID=7\nVolume=2.0\nPrint=True\nCancel=False\nNote=\n"
                "_hidden=top-level _ keys are written\n"
                "Cement0_Weight=312.5\nCement0_Bin=3\nWater1_Dry=True\nt=1e+16\n\n"));
}

// New comes first in the record but last in the section, because only keys the section lacks are
// appended. Name and Cement0_Weight change where they stand, and Keep and the section Other are
// not touched.
TEST(CommWriters, KeepThePlaceOfKeysAndEveryOtherKey) {
  KorConfigParser ini = KorConfigParser::from_bytes(
      "[Recipe]\nName=old\nCement0_Weight=1\nKeep=me\n[Other]\nx=1\n");
  recipe_to_ini({{"New", 1},
                 {"Name", "C 25/30"},
                 {"materials", {{{"Weight", 2.5}, {"_k_orig", "Cement0"}}}}},
                ini);
  EXPECT_EQ(ini.to_text(),
            with_system_line_ends(
                "[Recipe]\nName=C "
                "25/30\nCement0_Weight=2.5\nKeep=me\nNew=1\n\n[Other]\nx=1\n\n"));
}

TEST(CommWriters, ABadRecordLeavesTheParserUnchanged) {
  const std::string before = "[Order]\nID=1\n\n";
  // Each record starts with a valid ID of 2, so a writer that stored values one by one would leave
  // ID=2 behind.
  const Record bad_records[] = {
      {{"ID", 2}, {"materials", {{{"Weight", 1}}}}},  // no _k_orig
      {{"ID", 2}, {"materials", {1, 2}}},             // not entries
      {{"ID", 2}, {"materials", "Cement0"}},          // not a list
      {{"ID", 2}, {"Bad=Key", 1}},                    // would not read back
      {{"ID", 2}, {"Comment", "a\n; b"}},             // second line a comment
  };
  for (const Record& bad : bad_records) {
    // A fresh parser for each record keeps one failure from hiding or causing another.
    KorConfigParser ini = KorConfigParser::from_bytes(before);
    EXPECT_THROW(order_to_ini(bad, ini), Error) << bad.dump();
    EXPECT_EQ(ini.to_text(), with_system_line_ends(before)) << bad.dump();
  }
}

TEST(CommWriters, MaterialEntryNeedsItsSection) {
  KorConfigParser ini;
  const Record entry = {{"Weight", 1.5}, {"_k_orig", "Aggregate3"}};
  // A single entry does not create its section; the same call succeeds once add_section has run.
  EXPECT_THROW(dict_to_ini(entry, ini, "Recipe"), NoSectionError);
  ini.add_section("Recipe");
  dict_to_ini(entry, ini, "Recipe");
  EXPECT_EQ(ini.get("Recipe", "Aggregate3_Weight"), "1.5");
}

TEST(CommWriters, FileWriterKeepsTheRestAndWritesCp1250) {
  ScratchDir dir;
  const std::string path = dir / "comm.ini";
  // The leading comment is not kept when the document is written again, while the bytes of the
  // other section come back exactly as they were.
  write_file(path,
             "; comment goes\n[Other]\nName=\x8A\xec"
             "rk\n[Order]\nID=1\nKeep=1\n");
  // The accented letter takes two bytes in the UTF-8 source but must reach the file as the single
  // cp1250 byte \xed.
  order_to_ini_f({{"ID", 2}, {"Comment", "Písek"}}, path);
  EXPECT_EQ(read_file(path),
            with_system_line_ends("[Other]\nName=\x8A\xec"
                                  "rk\n\n[Order]\nID=2\nKeep=1\nComment=P\xedsek\n\n"));

  // The first call creates the file; the second must load it and add its section behind the first.
  const std::string created = dir / "new.ini";
  interruption_to_ini_f({{"ID", 1}}, created);
  production_start_to_ini_f({{"batch_count", 3}}, created);
  EXPECT_EQ(read_file(created),
            with_system_line_ends(
                "[Interruption]\nID=1\n\n[Production_Start]\nbatch_count=3\n\n"));
}

TEST(CommWriters, AFailedFileWriteLeavesTheOldFileWhole) {
  ScratchDir dir;
  const std::string path = dir / "comm.ini";
  const std::string before = "[Order]\nID=1\n";
  write_file(path, before);
  // The euro sign exists in cp1250, the rouble sign does not.
  EXPECT_THROW(order_to_ini_f({{"Price", "12 \u20bd"}}, path), Error);
  EXPECT_EQ(read_file(path), before);
  // The section name would close its own header and open another one, so it has to be refused
  // before the file is replaced.
  EXPECT_THROW(order_to_ini_f({{"x", 1}}, path, "Bad]\n[Name"), Error);
  EXPECT_EQ(read_file(path), before);
  // The path with an underscore appended must not exist, so the failed writes have left no file of
  // that name beside the target.
  struct stat st;
  EXPECT_NE(::stat((path + "_").c_str(), &st), 0);

  // A file the dialect cannot read is not replaced either.
  write_file(path, "[Order]\nID=1\nID=2\n");
  // Here the failure comes from loading, since ID occurs twice, so the new record is never
  // applied.
  EXPECT_THROW(order_to_ini_f({{"ID", 3}}, path), Error);
  EXPECT_EQ(read_file(path), "[Order]\nID=1\nID=2\n");
}

// A directory stands for a path that exists but cannot be read. It must not be treated like a
// missing file, which would be created, and it must still be a directory afterwards.
TEST(CommWriters, APathThatCannotBeReadIsNotReplaced) {
  ScratchDir dir;
  const std::string sub = dir / "sub";
  std::filesystem::create_directory(sub);
  try {
    generic_to_ini_f({{"ID", 1}}, sub, "Order");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_THAT(e.what(), HasSubstr(sub));
  }
  struct stat st;
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace korlib::comm
