/*
 * Pins how sections of a communication ini become records: which values are typed, when materials
 * are gathered, when the stamp t is added and what a failed read reports. The tests up to the
 * failure cases parse text held in memory through ini_of; the later ones put real files in a
 * ScratchDir, because the _f readers and the writer take paths. Key order is part of what is
 * checked, through keys_of or by comparing dumps. The expected stamps read Date and Time as Prague
 * wall-clock time, so they rest on the system's zone data.
 */
#include "korlib/comm/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korlib/comm/record_writers.h"
#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib::comm {
namespace {

using ::testing::HasSubstr;
using testing::ScratchDir;
using testing::write_file;

// The second argument is the file name that error messages quote; the test of failed reads looks
// for it.
KorConfigParser ini_of(const std::string& text) {
  return KorConfigParser::from_bytes(text, "comm.ini");
}

// The keys go into an array, where position counts in a comparison, so a misplaced key fails a
// test just as a missing one does.
Record keys_of(const Record& d) {
  Record keys = Record::array();
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(Records, BatchEvidenceListsMaterialsByPrefixNotByFile) {
  const KorConfigParser ini = ini_of(
      "[Batch_Evidence1]\n"
      "ID=7\n"
      "Cement0_Weight=312,5\n"
      "Aggregate2_Bin=3\n"
      "Aggregate2_Weight=\n"
      "Date=05.03.2024\n"
      "Time=9:05\n");
  // Cement0 comes first in the file, yet Aggregate2 leads the materials, and the list follows Date
  // and Time although its keys stood before them. The decimal comma in 312,5 gives 312.5, and an
  // empty weight gives null instead of losing its key.
  const Record expected = {
      {"ID", 7},
      {"Date", "05.03.2024"},
      {"Time", "9:05"},
      {"materials",
       {{{"Bin", 3},
         {"Weight", nullptr},
         {"_k_orig", "Aggregate2"},
         {"_type", "Aggregate"}},
        {{"Weight", 312.5}, {"_k_orig", "Cement0"}, {"_type", "Cement"}}}},
      {"t", 1709625900.0},
  };
  // Dumps tell 7 from 7.0, which plain equality of two numbers does not.
  EXPECT_EQ(batch_evidence1_from_ini(ini).dump(), expected.dump());
}

TEST(Records, OrderTimeStampsInWinterAndSummerTime) {
  const KorConfigParser ini = ini_of(
      "[Order]\nDate=05.03.2024\nTime=9:05\n"
      "[Summer]\nDate=15.07.2024\nTime=14:30:15\n");
  // 9:05 in March is UTC+1, so 08:05 UTC; 14:30:15 in July is UTC+2, so 12:30:15 UTC.
  EXPECT_EQ(order_from_ini(ini)["t"], 1709625900.0);
  EXPECT_EQ(order_from_ini(ini, "Summer")["t"], 1721046615.0);
}

TEST(Records, WhichKindsCollectMaterialsAndStampTime) {
  const std::string body = "ID=1\nAggregate0_Weight=5\nDate=05.03.2024\nTime=9:05\n";
  // A function pointer carries no default arguments, so the section has to be passed even to
  // readers that can be called without it.
  struct Case {
    Record (*read)(const KorConfigParser&, const std::string&);
    Record keys;
  };
  // Gathering materials and stamping are independent: a recipe gathers without a stamp, an order
  // is stamped but keeps its material key flat, and an interruption does neither.
  const Case cases[] = {
      {recipe_from_ini, {"ID", "Date", "Time", "materials"}},
      {order_from_ini, {"ID", "Aggregate0_Weight", "Date", "Time", "t"}},
      {batch_request_from_ini, {"ID", "Date", "Time", "materials", "t"}},
      {batch_evidence1_from_ini, {"ID", "Date", "Time", "materials", "t"}},
      {batch_evidence2_from_ini, {"ID", "Aggregate0_Weight", "Date", "Time", "t"}},
      {continuous_evidence_from_ini, {"ID", "Date", "Time", "materials", "t"}},
      {interruption_from_ini, {"ID", "Aggregate0_Weight", "Date", "Time"}},
      {production_start_from_ini, {"ID", "Aggregate0_Weight", "Date", "Time"}},
  };
  const KorConfigParser ini = ini_of("[S]\n" + body);
  for (const Case& c : cases) {
    const Record record = c.read(ini, "S");
    EXPECT_EQ(keys_of(record), c.keys) << c.keys.dump();
    // A material key left in place also keeps its value as text.
    if (record.contains("Aggregate0_Weight")) {
      EXPECT_EQ(record["Aggregate0_Weight"], "5");
    }
  }
  // Continuous evidence keeps Date and Time as texts it has no field for.
  EXPECT_EQ(continuous_evidence_from_ini(ini, "S")["t"], 1709625900.0);
}

TEST(Records, BatchRequestRepairsWaterCorection) {
  const KorConfigParser ini = ini_of(
      "[Batch_Request]\nWater_Corection=1,5\nID=2\nCement0_Weight=300\n"
      "[Both]\nWater_Corection=1,5\nWater_Correction=2\n");
  const Record request = batch_request_from_ini(ini);
  // The renamed key lands after ID although the misspelt one stood first in the file, and t is
  // present even though the section has no Date or Time.
  EXPECT_EQ(keys_of(request), Record({"ID", "Water_Correction", "materials", "t"}));
  EXPECT_EQ(request["Water_Correction"], 1.5);
  // With both spellings present nothing is renamed: the misspelt key stays as plain text and the
  // correct one keeps its own value, 2.
  const Record both = batch_request_from_ini(ini, "Both");
  EXPECT_EQ(both["Water_Corection"], "1,5");
  EXPECT_EQ(both["Water_Correction"], 2.0);
}

TEST(Records, EmptyValuesAndTheKeyT) {
  const KorConfigParser ini = ini_of(
      "[Order]\nID=\nNote=\nt=\nDate=31.02.2024\nTime=9:05\n"
      "[NoTime]\nDate=05.03.2024\nTime=\n");
  // The empty t counts as present, so no stamp is computed and the impossible date 31.02.2024 does
  // not make the read throw.
  const Record order = order_from_ini(ini);
  EXPECT_EQ(order["ID"], nullptr);
  EXPECT_EQ(order["Note"], nullptr);
  EXPECT_EQ(order["t"], nullptr);
  EXPECT_EQ(order_from_ini(ini, "NoTime")["t"], nullptr);
}

TEST(Records, DefaultEntriesComeAfterTheSectionsOwn) {
  const KorConfigParser ini = ini_of(
      "[DEFAULT]\nUser=plant\nID=0\n"
      "[Order]\nID=4\nNumber=A1\n");
  const Record order = order_from_ini(ini);
  EXPECT_EQ(keys_of(order), Record({"ID", "Number", "User", "t"}));
  EXPECT_EQ(order["ID"], 4);
  // DEFAULT lends its entries to other sections but cannot be read as a record itself.
  EXPECT_EQ(order_from_ini(ini, "DEFAULT"), nullptr);
}

TEST(Records, AFailedReadNamesFileSectionKeyAndValue) {
  struct Case {
    const char* section;
    const char* needle;
  };
  const KorConfigParser ini = ini_of(
      "[Batch_Evidence1]\nID=1.5\n"
      "[Batch_Request]\nCement0_Weight=1,000.5\n"
      "[Order]\nDate=31.02.2024\nTime=9:05\n"
      "[Recipe]\nAggregate0=12\n");
  const Case cases[] = {
      {"Batch_Evidence1", "key ID: \"1.5\""},
      {"Batch_Request", "key Cement0_Weight: \"1,000.5\""},
      {"Order", "\"31.02.2024 9:05\""},
      {"Recipe", "key Aggregate0: \"12\""},
  };
  // Paired with cases by position, so a new case needs its reader at the same index.
  Record (*const readers[])(const KorConfigParser&, const std::string&) = {
      batch_evidence1_from_ini, batch_request_from_ini, order_from_ini, recipe_from_ini};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    try {
      readers[i](ini, cases[i].section);
      ADD_FAILURE() << cases[i].section;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse);
      EXPECT_THAT(e.what(),
                  HasSubstr(std::string("comm.ini: section [") + cases[i].section + "]"));
      EXPECT_THAT(e.what(), HasSubstr(cases[i].needle));
    }
  }
}

TEST(Records, FileReadersAndReadCompleteIni) {
  ScratchDir dir;
  const std::string path = dir / "comm.ini";
  // cp1250: "Štěrk" as the file holds it.
  write_file(path,
             "[Batch_Evidence2]\nID=9\n"
             "[Interruption]\nID=1\n"
             "[Order]\nID=3\nComment=\x8At\xec"
             "rk\n");
  const Record all = read_complete_ini(path);
  // The record puts Order first although the file has it last, and the Interruption section is
  // left out.
  EXPECT_EQ(keys_of(all), Record({"Order", "Batch_Evidence2"}));
  EXPECT_EQ(all["Order"]["Comment"], "Štěrk");
  EXPECT_EQ(all["Batch_Evidence2"]["ID"], 9);
  EXPECT_EQ(order_from_ini_f(path), all["Order"]);

  // A missing file gives null from a single reader but an empty map from read_complete_ini; a file
  // that lacks the section gives null too.
  EXPECT_EQ(order_from_ini_f(dir / "missing.ini"), nullptr);
  EXPECT_EQ(read_complete_ini(dir / "missing.ini"), Record::object());
  EXPECT_EQ(recipe_from_ini_f(path), nullptr);
}

TEST(Records, AFileThatExistsButCannotBeReadIsAnErrorNotAMissingRecord) {
  ScratchDir dir;
  try {
    // The directory itself is the path here: it exists, but its content cannot be read as a file.
    order_from_ini_f(dir.path().string());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_THAT(e.what(), HasSubstr(dir.path().string()));
  }
}

TEST(Records, WrittenAndReadBackGivesTheSameRecord) {
  ScratchDir dir;
  const std::string path = dir / "comm.ini";
  write_file(path,
             "[Batch_Request]\n"
             "ID=007\nWater_Corection=1,5\nAggregate3_Weight=1200\nCement0_Weight=312,5\n"
             "Cement0_Bin=2\nDate=05.03.2024\nTime=9:05\nNote=\n"
             "[Other]\nkeep=me\n");
  const Record first = batch_request_from_ini_f(path);
  batch_request_to_ini_f(first, path);
  Record again = batch_request_from_ini_f(path);
  // The file keeps the misspelt key beside the repaired one, and the stamp
  // now stands in the file before the material keys: the same record
  // otherwise, key order aside.
  EXPECT_EQ(again["Water_Corection"], "1,5");
  again.erase("Water_Corection");
  // nlohmann::json sorts its keys, so converting both sides takes key order out of the comparison.
  EXPECT_EQ(nlohmann::json(again), nlohmann::json(first));
  // What the writer changed: typed texts, the repaired key beside the old
  // one, and the time stamp.
  const KorConfigParser written(path);
  EXPECT_EQ(written.get("Batch_Request", "ID"), "7");
  EXPECT_EQ(written.get("Batch_Request", "Aggregate3_Weight"), "1200.0");
  EXPECT_EQ(written.get("Batch_Request", "Water_Corection"), "1,5");
  EXPECT_EQ(written.get("Batch_Request", "Water_Correction"), "1.5");
  EXPECT_EQ(written.get("Batch_Request", "t"), "1709625900.0");
  EXPECT_EQ(written.get("Other", "keep"), "me");
}

}  // namespace
}  // namespace korlib::comm
