/*
 * Checks the plant's names in both directions: tables of cases are built into text, compared with
 * the expected spelling and parsed back into the same parts. Lists of near misses then pin down
 * what the parsers must refuse. Each loop streams the key or section into its parsing checks, so a
 * failure shows which case broke. The cases share no state, so the tests can run in any order.
 */
#include "korlib/plant_names.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace korlib {
namespace {

TEST(PlantNames, SiloKeysBuildThenParse) {
  const struct {
    const char* type;
    long long silo;
    const char* key;
  } cases[] = {
      {"Aggregate", 3, "AggregateSilo3"}, {"Cement", 12, "CementSilo12"},
      {"Water", 0, "WaterSilo0"},         {"Admixture", 99, "AdmixtureSilo99"},
      {"Cement", 100, "CementSilo100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(silo_key(c.type, c.silo), c.key);
    const auto parsed = parse_silo_key(c.key);
    // ASSERT ends the test here, since the lines below would dereference an empty optional.
    ASSERT_TRUE(parsed) << c.key;
    EXPECT_EQ(parsed->type, c.type) << c.key;
    EXPECT_EQ(parsed->number, c.silo) << c.key;
  }
  // Not silo keys: the placement file's other sections.
  for (const char* k : {"AggregateSilo", "AggregateSilo03", "AggregateSilo1a",
                        "LiftSilo1", "Aggregate_Bin1_Silo3", "aggregateSilo1", "General",
                        "Silo1", "WaterAdditionalSilo"}) {
    EXPECT_FALSE(parse_silo_key(k)) << k;
  }
  // The number exceeds 64 bits, so it must saturate instead of being refused.
  EXPECT_EQ(parse_silo_key("CementSilo99999999999999999999")->number,
            std::numeric_limits<long long>::max());
}

TEST(PlantNames, MaterialNodeKeysBuildThenParse) {
  const struct {
    // Owns its text, because the builders return temporaries that a plain pointer would outlive.
    std::string key;
    const char* material;
    const char* kind;
    long long number;
  } cases[] = {
      {bin_key("Aggregate", 2), "Aggregate", "Bin", 2},
      {scale_key("Water", 1), "Water", "Scale", 1},
      {silo_key("Admixture", 10), "Admixture", "Silo", 10},
      {"CementFlowmeter1", "Cement", "Flowmeter", 1},
      {"AggregateReservoir07", "Aggregate", "Reservoir", 7},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_material_node_key(c.key);
    ASSERT_TRUE(parsed) << c.key;
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(parsed->material->name, c.material) << c.key;
    EXPECT_EQ(parsed->kind, c.kind) << c.key;
    EXPECT_EQ(parsed->number, c.number) << c.key;
  }
  EXPECT_EQ(bin_key("Aggregate", 2), "AggregateBin2");
  EXPECT_EQ(scale_key("Water", 1), "WaterScale1");
  // Each key breaks one step: an unknown material, a missing or non-digit number, or a rest that
  // starts with no known kind, such as "_Bin1".
  for (const char* k : {"Mixer1", "AggregateBin", "AggregateBinX", "WaterAdditionalSilo",
                        "LiftBin1", "Aggregate_Bin1"}) {
    EXPECT_FALSE(parse_material_node_key(k)) << k;
  }
}

TEST(PlantNames, LegacySectionsBuildThenParse) {
  EXPECT_EQ(legacy_bin_section("Aggregate", 2), "Aggregate_Bin2");
  EXPECT_EQ(legacy_scale_section("Water", 1), "Water_Scale1");
  const struct {
    const char* type;
    long long bin, silo;
    const char* section;
  } cases[] = {
      {"Aggregate", 2, 3, "Aggregate_Bin2_Silo3"},
      {"Cement", 1, 12, "Cement_Bin1_Silo12"},
      {"Water", 0, 0, "Water_Bin0_Silo0"},
      {"Admixture", 100, 7, "Admixture_Bin100_Silo7"},
  };
  // Bin 0 and silo 0 are among the cases because the parser checks form only and leaves ranges to
  // its callers.
  for (const auto& c : cases) {
    EXPECT_EQ(legacy_silo_section(c.type, c.bin, c.silo), c.section);
    EXPECT_TRUE(is_legacy_silo_section(c.section)) << c.section;
    const auto parsed = parse_legacy_silo_section(c.section);
    ASSERT_TRUE(parsed) << c.section;
    EXPECT_EQ(parsed->type, c.type) << c.section;
    EXPECT_EQ(parsed->bin, c.bin) << c.section;
    EXPECT_EQ(parsed->silo, c.silo) << c.section;
  }
  // As the readers take them: a sign and leading zeros are read, the type is
  // what stands before the first underscore.
  const struct {
    const char* section;
    const char* type;
    long long bin, silo;
  } read[] = {
      {"Aggregate_Bin+2_Silo03", "Aggregate", 2, 3},
      {"Aggregate_Bin-1_Silo3", "Aggregate", -1, 3},
      {"Sand_Bin1_Silo1", "Sand", 1, 1},
  };
  // "Sand" is in no material table and is still read: the legacy parser does not check the type,
  // unlike parse_silo_key.
  for (const auto& r : read) {
    const auto parsed = parse_legacy_silo_section(r.section);
    ASSERT_TRUE(parsed) << r.section;
    EXPECT_EQ(parsed->type, r.type) << r.section;
    EXPECT_EQ(parsed->bin, r.bin) << r.section;
    EXPECT_EQ(parsed->silo, r.silo) << r.section;
  }
  // Meant as legacy silo sections, but damaged: the readers name them.
  for (const char* s :
       {"Aggregate_Bin_Silo3", "Aggregate_Bin1_Silo", "Aggregate_Bin1_Silo3_X",
        "Aggregate_Bin1x_Silo3", "A_B_Bin1_Silo2"}) {
    // The two functions must disagree here, since that difference is how a damaged section is told
    // from an unrelated one. "A_B_Bin1_Silo2" fails for its third underscore, the others for a
    // missing number or extra text.
    EXPECT_TRUE(is_legacy_silo_section(s)) << s;
    EXPECT_FALSE(parse_legacy_silo_section(s)) << s;
  }
  for (const char* s :
       {"AggregateSilo3", "Aggregate_Bin1", "Aggregate_Silo3_Bin1", "General"}) {
    // "Aggregate_Silo3_Bin1" holds both marks, but in the wrong order.
    EXPECT_FALSE(is_legacy_silo_section(s)) << s;
    EXPECT_FALSE(parse_legacy_silo_section(s)) << s;
  }
}

TEST(PlantNames, SectionsThatNameASilo) {
  // The last section lacks its bin number and must count all the same.
  for (const char* s :
       {"AggregateSilo3", "Aggregate_Bin2_Silo3", "Aggregate_Bin_Silo3"}) {
    EXPECT_TRUE(names_silo(s)) << s;
  }
  // "LiftSilo1" looks like a silo key, but Lift is not among kSiloTypes.
  for (const char* s : {"General", "Note", "Aggregate_Bin2", "LiftSilo1", "Písek"}) {
    EXPECT_FALSE(names_silo(s)) << s;
  }
}

TEST(PlantNames, SiloOutputs) {
  EXPECT_EQ(silo_output_key("AGG", 3, 2), "O_AGG3intoBin2");
  // The closed input shares its middle part with the output, so both names come from
  // silo_into_bin.
  EXPECT_EQ("I_" + silo_into_bin("CEM", 12, 1) + "closed", "I_CEM12intoBin1closed");
  EXPECT_STREQ(material_named("Water")->abbr, "WTR");
  EXPECT_EQ(material_named("Lift"), nullptr);
}

}  // namespace
}  // namespace korlib
