/*
 * Checks how base.ini becomes a silo-to-bin mapping, using small files written to a scratch
 * folder. One test covers which keys and values connect a silo and in what order the entries come;
 * the other separates a missing section, which is an error, from an empty one, which gives an
 * empty mapping.
 */
#include "korlib/silo_to_bin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using testing::ScratchDir;
using testing::write_file;

TEST(SiloToBinFromBaseIni, HighestConnectedBinWinsAndKeepsPosition) {
  ScratchDir dir;
  const std::string fn = dir / "base.ini";
  // Aggregate 1 has bins 1 and 3 and ends with 3; it precedes Aggregate 2 although the file lists
  // it later. Water 1 keeps bin 2, since "x" at bin 4 does not connect. Silo 10, bin 10 and the
  // lower-case key match none of the keys asked for.
  write_file(fn,
             "[BinaryOutput_Signals]\r\n"
             "O_CEM2intoBin1=x\r\nO_CEM3intoBin1=255\r\nO_CEM4intoBin1=\r\n"
             "O_AGG2intoBin1=7\r\nO_AGG1intoBin1=12\r\nO_AGG1intoBin3=14\r\n"
             "O_AGG10intoBin1=3\r\nO_AGG3intoBin10=3\r\no_agg5intobin1=3\r\n"
             "O_ADM1intoBin9=1\r\nO_WTR1intoBin2=1\r\nO_WTR1intoBin4=x\r\n");
  const SiloToBin m = load_silo_to_bin_mapping(fn);
  EXPECT_EQ(m.entries(), (std::vector<SiloBin>{{"Aggregate", 1, 3},
                                               {"Aggregate", 2, 1},
                                               {"Cement", 4, 1},
                                               {"Water", 1, 2},
                                               {"Admixture", 1, 9}}));
  EXPECT_EQ(m.to_record().dump(),
            R"([["Aggregate",1,3],["Aggregate",2,1],["Cement",4,1],)"
            R"(["Water",1,2],["Admixture",1,9]])");
}

TEST(SiloToBinFromBaseIni, MissingSectionOrFileIsAnError) {
  ScratchDir dir;
  write_file(dir / "base.ini", "[Other]\nk=v\n");
  // A file that does not exist must end in the same error as one without the section.
  for (const std::string& fn : {dir / "base.ini", dir / "missing.ini"}) {
    try {
      load_silo_to_bin_mapping(fn);
      ADD_FAILURE() << fn;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(fn));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("[BinaryOutput_Signals]"));
    }
  }
  write_file(dir / "empty.ini", "[BinaryOutput_Signals]\n");
  EXPECT_TRUE(load_silo_to_bin_mapping(dir / "empty.ini").empty());
}

}  // namespace
}  // namespace korlib
