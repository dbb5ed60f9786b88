/*
 * Checks how silo placements pass between an INI file and a Record keyed by names such as
 * AggregateSilo1. The reading cases write a file into a scratch directory and compare the
 * resulting table, while the writing cases compare exact file bytes and then read them back or
 * look for leftovers. Where a SiloToBin mapping is given, it decides which bin's section is read
 * and which bin section is written beside the plain one. The last case sets two concurrent writers
 * against a reader to show that a rewrite replaces the file as a whole.
 */
#include "korlib/comm/placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"
#include "korlib/platform/line_end.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Builds an expected entry with its six keys in a fixed order, which matters where two tables are
// compared through dump(). A nullptr argument becomes a null under its key, which is not the same
// as leaving the key out.
Record rec(Record type, Record subtype, Record name, Record name_long, Record minor,
           Record subst) {
  return Record::object({{"type", type},
                         {"subtype", subtype},
                         {"name", name},
                         {"name_long", name_long},
                         {"silo_minor", minor},
                         {"substitution", subst}});
}

TEST(PlacementKeys, MaterialTypeIndexAndSubtypes) {
  EXPECT_EQ(get_material_type("AggregateSilo3"), "Aggregate");
  EXPECT_EQ(get_material_type("Mixer1"), "Mixer");
  EXPECT_EQ(get_material_type("aggregateSilo3"), std::nullopt);
  EXPECT_EQ(get_index("Silo007"), 7);
  EXPECT_EQ(get_index("AggregateSilo12"), 12);
  EXPECT_EQ(get_index("Silo"), std::nullopt);
  EXPECT_EQ(get_index(""), std::nullopt);
  // Digits that overflow the integer give no index, just as missing digits do, instead of a
  // wrapped number.
  EXPECT_EQ(get_index("Silo99999999999999999999999"), std::nullopt);
  EXPECT_EQ(type_of_subtype("Addition"), "Cement");
  EXPECT_EQ(type_of_subtype("RecycledWater"), "Water");
  EXPECT_EQ(type_of_subtype("Sand"), std::nullopt);
}

TEST(PlacementRead, LegacySectionOfCurrentBinWins) {
  ScratchDir dir;
  const std::string fn = dir / "placemnt.ini";
  write_file(fn,
             "[AggregateSilo1]\r\nName=A\r\nLongName=A long\r\nType=Aggregate\r\n"
             "Silo_Minor=abc\r\nSubstitution=1\r\n\r\n"
             "[Aggregate_Bin2_Silo1]\r\nName=B\r\nLongName=\r\nType=Aggregate\r\n"
             "Silo_Minor=2\r\nSubstitution=0\r\n\r\n"
             "[Aggregate_Bin3_Silo1]\r\nName=C\r\n\r\n"
             "[Cement_Bin1_Silo4]\r\nName=D\r\n");
  // Each triple is kind, silo, bin, so {"Aggregate", 1, 2} selects [Aggregate_Bin2_Silo1] as the
  // source of AggregateSilo1.
  const SiloToBin bin2{{"Aggregate", 1, 2}, {"Cement", 4, 1}};
  const Record with = placements_from_ini_f(fn, &bin2);
  // The chosen bin section replaces the plain one entirely: its empty LongName reads as null and
  // does not fall back to "A long". The type comes from the section name and the subtype from the
  // Type key, so the cement entry has a type but a null subtype.
  EXPECT_EQ(with.dump(),
            Record::object(
                {{"AggregateSilo1", rec("Aggregate", "Aggregate", "B", nullptr, 2, 0)},
                 {"CementSilo4", rec("Cement", nullptr, "D", nullptr, nullptr, nullptr)}})
                .dump());

  const Record without = placements_from_ini_f(fn);
  // Without a mapping the bin sections are ignored. Silo_Minor=abc is no integer and reads as
  // null, without an error.
  EXPECT_EQ(without.dump(),
            Record::object({{"AggregateSilo1",
                             rec("Aggregate", "Aggregate", "A", "A long", nullptr, 1)}})
                .dump());

  const SiloToBin bin3{{"Aggregate", 1, 3}};
  EXPECT_EQ(placements_from_ini_f(fn, &bin3)["AggregateSilo1"]["name"], "C");
  // A missing file is an empty table, not an error.
  EXPECT_TRUE(placements_from_ini_f(dir / "missing.ini", &bin2).empty());
}

TEST(PlacementRead, MalformedLegacyNamesFailOnlyWithMapping) {
  ScratchDir dir;
  const SiloToBin mapping{{"Aggregate", 1, 2}};
  // Each name breaks the pattern in its own way: a trailing part, a bin that is no number, a silo
  // without a number, and an underscore inside the kind.
  for (const char* section : {"Aggregate_Bin2_Silo1_x", "Aggregate_BinX_Silo1",
                              "Aggregate_Bin2_Silo", "Agg_regate_Bin2_Silo1"}) {
    const std::string fn = dir / "p.ini";
    write_file(fn, std::string("[") + section + "]\nName=A\n");
    EXPECT_NO_THROW(placements_from_ini_f(fn)) << section;
    try {
      placements_from_ini_f(fn, &mapping);
      // Records the failure without leaving the loop, so the remaining names are still tried.
      ADD_FAILURE() << section << " was accepted";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(section));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("p.ini"));
    }
  }
}

TEST(PlacementWrite, BothSectionFormsInExactLayoutAndReadBack) {
  ScratchDir dir;
  const std::string fn = dir / "placemnt.ini";
  Record table = Record::object();
  table["AggregateSilo1"] = rec("Aggregate", "Aggregate", "0/4", "Pisek 0/4", nullptr, 0);
  // This entry lacks the name, name_long and subtype keys, which must be written as empty values,
  // and its true must be written as 1.
  table["WaterSilo1"] =
      Record::object({{"type", "Water"}, {"silo_minor", 3}, {"substitution", true}});
  table["CementSilo2"] = rec("Cement", "Addition", "Pop\xC3\xADlek", "Pop", 1, false);
  // Cement silo 2 has no bin here, so only its plain section is expected, while the two mapped
  // silos get a bin section followed by a plain one with the same contents.
  const SiloToBin mapping{{"Aggregate", 1, 2}, {"Water", 1, 1}};
  placements_to_ini_f(table, fn, mapping);
  // The accented letter is two bytes in the table's UTF-8 (C3 AD) but the single byte ED in the
  // file.
  EXPECT_EQ(
      read_file(fn),
      with_system_line_ends(
          "[Aggregate_Bin2_Silo1]\nName=0/4\nLongName=Pisek 0/4\nType=Aggregate\n"
          "Silo_Minor=\nSubstitution=0\n\n"
          "[AggregateSilo1]\nName=0/4\nLongName=Pisek 0/4\nType=Aggregate\n"
          "Silo_Minor=\nSubstitution=0\n\n"
          "[Water_Bin1_Silo1]\nName=\nLongName=\nType=\nSilo_Minor=3\nSubstitution=1\n\n"
          "[WaterSilo1]\nName=\nLongName=\nType=\nSilo_Minor=3\nSubstitution=1\n\n"
          "[CementSilo2]\nName=Pop\xEDlek\nLongName=Pop\nType=Addition\nSilo_Minor=1\n"
          "Substitution=0\n\n"));
  EXPECT_FALSE(std::filesystem::exists(fn + "_"));

  const Record back = placements_from_ini_f(fn, &mapping);
  EXPECT_EQ(back["AggregateSilo1"], table["AggregateSilo1"]);
  // Reading normalizes the entry: keys that were absent when it was written come back as null, and
  // true comes back as 1.
  EXPECT_EQ(back["WaterSilo1"], rec("Water", nullptr, nullptr, nullptr, 3, 1));
  EXPECT_EQ(back["CementSilo2"]["substitution"], 0);
  EXPECT_EQ(back["CementSilo2"]["name"], "Pop\xC3\xADlek");
}

TEST(PlacementWrite, UnrepresentableTextLeavesTheFileWhole) {
  ScratchDir dir;
  const std::string fn = dir / "placemnt.ini";
  write_file(fn, "[AggregateSilo1]\nName=old\n");
  Record table = Record::object();
  // A character that the file's single-byte encoding cannot hold. The text has to be rejected
  // before the old file is replaced, or the content checked below would be lost.
  table["AggregateSilo1"] =
      rec("Aggregate", "Aggregate", "\xE5\x90\x8D", "x", nullptr, 0);
  EXPECT_THROW(placements_to_ini_f(table, fn, SiloToBin{}), Error);
  EXPECT_EQ(read_file(fn), "[AggregateSilo1]\nName=old\n");
  EXPECT_FALSE(std::filesystem::exists(fn + "_"));
}

// A note or an older tool's header in the placement file names no silo: it
// is no placement, and a rewrite puts it back as it was, after the silos.
TEST(PlacementWrite, SectionsThatNameNoSiloAreKeptAsRead) {
  ScratchDir dir;
  const std::string fn = dir / "placemnt.ini";
  // AggregateSilo01 differs from AggregateSilo1 only by a leading zero, so treating it as silo 1
  // would merge two sections. The tab-indented line continues the value of Note and has to survive
  // the rewrite too.
  write_file(fn,
             "[General]\nVersion=1\nNote=first line\n\tsecond line\n"
             "[AggregateSilo1]\nName=old\n"
             "[AggregateSilo01]\nName=kept\n"
             "[MixerSilo1]\nName=kept\n");
  const SiloToBin mapping{{"Aggregate", 1, 2}};
  Record table = placements_from_ini_f(fn, &mapping);
  EXPECT_EQ(table.size(), 1u) << table.dump();
  table["AggregateSilo1"] = rec("Aggregate", "Aggregate", "new", "N", nullptr, 0);
  placements_to_ini_f(table, fn, mapping);
  // The table held a single silo, so the other sections can only come from the file being
  // replaced. They follow the silos in their old order.
  EXPECT_EQ(
      read_file(fn),
      with_system_line_ends(
          "[Aggregate_Bin2_Silo1]\nName=new\nLongName=N\nType=Aggregate\nSilo_Minor=\n"
          "Substitution=0\n\n"
          "[AggregateSilo1]\nName=new\nLongName=N\nType=Aggregate\nSilo_Minor=\n"
          "Substitution=0\n\n"
          "[General]\nVersion=1\nNote=first line\n\tsecond line\n\n"
          "[AggregateSilo01]\nName=kept\n\n"
          "[MixerSilo1]\nName=kept\n\n"));
}

// A number beyond what a plant can have is refused where it is read, never
// wrapped onto another silo (4294967297 would be silo 1 in 32 bits).
TEST(PlacementRead, SiloAndBinNumbersOutOfRangeAreRefused) {
  // Bin 4294967298 is 2^32 + 2, so in 32 bits it would wrap to 2 and match this mapping.
  const SiloToBin mapping{{"Aggregate", 1, 2}};
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[Aggregate_Bin2_Silo4294967297]\nName=x\n",
       "p.ini: section [Aggregate_Bin2_Silo4294967297]: silo number 4294967297 is out of "
       "range (0 to 99)"},
      {"[Aggregate_Bin4294967298_Silo1]\nName=x\n",
       "p.ini: section [Aggregate_Bin4294967298_Silo1]: bin number 4294967298 is out of "
       "range (0 to 99)"},
      {"[AggregateSilo100]\nName=x\n",
       "p.ini: section [AggregateSilo100]: silo number 100 is out of range (0 to 99)"},
      {"[AggregateSilo1]\nSilo_Minor=4294967297\n",
       "p.ini: section [AggregateSilo1], key Silo_Minor: silo number 4294967297 is out "
       "of "
       "range (0 to 99)"},
      {"[AggregateSilo1]\nSilo_Minor=-1\n",
       "p.ini: section [AggregateSilo1], key Silo_Minor: silo number -1 is out of range "
       "(0 to 99)"},
  };
  for (const auto& c : cases) {
    const Error e = testing::error_of([&] {
      placements_from_ini(KorConfigParser::from_bytes(c.text, "p.ini"), "p.ini",
                          &mapping);
    });
    EXPECT_EQ(e.kind(), ErrorKind::kParse) << c.text;
    EXPECT_EQ(std::string(e.what()), c.error);
  }
  // The same limit holds for writing: a key with too large a silo number makes the conversion
  // throw.
  Record table = Record::object();
  table["AggregateSilo4294967297"] =
      rec("Aggregate", nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_THROW(placements_to_ini_bytes(table, mapping), Error);
}

// Two programs rewrite the placement file as fast as they can while the
// plant control reads it: every read sees one writer's whole file, and no
// write fails because of the other writer. Where the system refuses to
// replace a file while it is read (Wine), a save that meets the reader at
// each of its tries is reported locked, which is allowed; the reader pauses
// between its reads there, so that most saves get through.
TEST(PlacementWrite, TwoWritingProcessesNeverExposeACutFile) {
  const bool refused_while_read = !testing::no_replacing_open_files().empty();
  ScratchDir dir;
  const std::string fn = dir / "placemnt.ini";
  const SiloToBin mapping{{"Aggregate", 1, 2}};
  std::string versions[2];
  Record tables[2];
  for (int w = 0; w < 2; ++w) {
    tables[w] = Record::object();
    // Large enough that a cut file shows: several pages.
    for (int n = 1; n <= 99; ++n) {
      // The long name is all a's for one writer and all b's for the other, so a file mixed from
      // both matches neither expected version.
      tables[w]["AggregateSilo" + std::to_string(n)] = rec(
          "Aggregate", "Aggregate", std::string(200, w ? 'b' : 'a'), "long name", 1, w);
    }
    versions[w] = placements_to_ini_bytes(tables[w], mapping);
  }
  // The file must exist before the reader starts, since a failed read counts as a test failure.
  write_file(fn, versions[0]);

  std::vector<std::unique_ptr<testing::Beside>> writers;
  for (int w = 0; w < 2; ++w) {
    // The index w is captured by value because the loop goes on to change it; the other captures
    // are declared before the writers and outlive them.
    writers.push_back(std::make_unique<testing::Beside>([&, w] {
      int failures = 0;
      for (int i = 0; i < 400; ++i) {
        try {
          placements_to_ini_f(tables[w], fn, mapping);
        } catch (const Error& e) {
          // A refused replacement (EACCES) is tolerated only on systems that block replacing an
          // open file; any other error counts as a failure.
          if (!refused_while_read || e.system_error() != EACCES) ++failures;
        }
      }
      return failures > 0 ? 1 : 0;
    }));
  }
  int reads = 0, wrong = 0;
  while (!writers[0]->done() || !writers[1]->done()) {
    // Read as the plant control must: letting the file be replaced meanwhile.
    std::string bytes;
    try {
      bytes = read_whole_file(fn);
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
    }
    ++reads;
    // A read that threw leaves bytes empty, so it is counted as wrong here as well.
    if (bytes != versions[0] && bytes != versions[1]) ++wrong;
    if (refused_while_read) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const auto& writer : writers) {
    EXPECT_EQ(writer->status(), 0) << "a writer saw its rewrite fail";
  }
  EXPECT_EQ(wrong, 0) << "cut or mixed files among " << reads << " reads";
}

}  // namespace
}  // namespace korlib
