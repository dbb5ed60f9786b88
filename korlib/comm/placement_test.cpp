#include "korlib/comm/placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/utils/test_files.h"

namespace korlib {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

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
  const SiloToBin bin2{{"Aggregate", 1, 2}, {"Cement", 4, 1}};
  const Record with = placements_from_ini_f(fn, &bin2);
  EXPECT_EQ(with.dump(),
            Record::object(
                {{"AggregateSilo1", rec("Aggregate", "Aggregate", "B", nullptr, 2, 0)},
                 {"CementSilo4", rec("Cement", nullptr, "D", nullptr, nullptr, nullptr)}})
                .dump());

  const Record without = placements_from_ini_f(fn);
  EXPECT_EQ(without.dump(),
            Record::object({{"AggregateSilo1",
                             rec("Aggregate", "Aggregate", "A", "A long", nullptr, 1)}})
                .dump());

  const SiloToBin bin3{{"Aggregate", 1, 3}};
  EXPECT_EQ(placements_from_ini_f(fn, &bin3)["AggregateSilo1"]["name"], "C");
  EXPECT_TRUE(placements_from_ini_f(dir / "missing.ini", &bin2).empty());
}

TEST(PlacementRead, MalformedLegacyNamesFailOnlyWithMapping) {
  ScratchDir dir;
  const SiloToBin mapping{{"Aggregate", 1, 2}};
  for (const char* section : {"Aggregate_Bin2_Silo1_x", "Aggregate_BinX_Silo1",
                              "Aggregate_Bin2_Silo", "Agg_regate_Bin2_Silo1"}) {
    const std::string fn = dir / "p.ini";
    write_file(fn, std::string("[") + section + "]\nName=A\n");
    EXPECT_NO_THROW(placements_from_ini_f(fn)) << section;
    try {
      placements_from_ini_f(fn, &mapping);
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
  table["WaterSilo1"] =
      Record::object({{"type", "Water"}, {"silo_minor", 3}, {"substitution", true}});
  table["CementSilo2"] = rec("Cement", "Addition", "Pop\xC3\xADlek", "Pop", 1, false);
  const SiloToBin mapping{{"Aggregate", 1, 2}, {"Water", 1, 1}};
  placements_to_ini_f(table, fn, mapping);
  EXPECT_EQ(
      read_file(fn),
      "[Aggregate_Bin2_Silo1]\nName=0/4\nLongName=Pisek 0/4\nType=Aggregate\n"
      "Silo_Minor=\nSubstitution=0\n\n"
      "[AggregateSilo1]\nName=0/4\nLongName=Pisek 0/4\nType=Aggregate\n"
      "Silo_Minor=\nSubstitution=0\n\n"
      "[Water_Bin1_Silo1]\nName=\nLongName=\nType=\nSilo_Minor=3\nSubstitution=1\n\n"
      "[WaterSilo1]\nName=\nLongName=\nType=\nSilo_Minor=3\nSubstitution=1\n\n"
      "[CementSilo2]\nName=Pop\xEDlek\nLongName=Pop\nType=Addition\nSilo_Minor=1\n"
      "Substitution=0\n\n");
  EXPECT_FALSE(std::filesystem::exists(fn + "_"));

  const Record back = placements_from_ini_f(fn, &mapping);
  EXPECT_EQ(back["AggregateSilo1"], table["AggregateSilo1"]);
  EXPECT_EQ(back["WaterSilo1"], rec("Water", nullptr, nullptr, nullptr, 3, 1));
  EXPECT_EQ(back["CementSilo2"]["substitution"], 0);
  EXPECT_EQ(back["CementSilo2"]["name"], "Pop\xC3\xADlek");
}

TEST(PlacementWrite, UnrepresentableTextLeavesTheFileWhole) {
  ScratchDir dir;
  const std::string fn = dir / "placemnt.ini";
  write_file(fn, "[AggregateSilo1]\nName=old\n");
  Record table = Record::object();
  table["AggregateSilo1"] =
      rec("Aggregate", "Aggregate", "\xE5\x90\x8D", "x", nullptr, 0);
  EXPECT_THROW(placements_to_ini_f(table, fn, SiloToBin{}), Error);
  EXPECT_EQ(read_file(fn), "[AggregateSilo1]\nName=old\n");
  EXPECT_FALSE(std::filesystem::exists(fn + "_"));
}

}  // namespace
}  // namespace korlib
