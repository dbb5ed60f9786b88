/*
 * Checks how node keys split into material and index, which silo nodes reach the mapping, and
 * which inputs are refused. The mapping test goes through an Hjson file in a scratch directory, so
 * reading and mapping are exercised together. The refusal test parses one structure from memory
 * and tries to read two bad paths.
 */
#include "korlib/structure/structure_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib {
namespace {

// AggregateSilo112 gives 12 because no index above 99 is tried, and AggregateSilo100 gives 0
// because no number from 10 to 99 is written "00".
TEST(MaterialTypeAndIndex, TriesIndicesFrom99Down) {
  const struct {
    const char* key;
    std::optional<std::string> type;
    std::optional<int> index;
  } cases[] = {
      {"AggregateSilo12", "Aggregate", 12},
      {"AggregateSilo05", "Aggregate", 5},
      {"AggregateSilo112", "Aggregate", 12},
      {"AggregateSilo100", "Aggregate", 0},
      {"WaterAdditionalSilo", "Water", std::nullopt},
      {"Mixer1", std::nullopt, 1},
      {"AdmixtureFlowmeter1", "Admixture", 1},
  };
  for (const auto& c : cases) {
    const auto [type, index] = get_material_type_and_index(c.key);
    EXPECT_EQ(type, c.type) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
}

TEST(SiloToBinFromStructure, SilosAndFlowSilosWithSinks) {
  testing::ScratchDir dir;
  testing::write_file(dir / "structure.hjson", R"(
# quoteless values run to the end of their line
CementSilo2: {
  _type: Silo
  sink: CementBin1
}
AdmixtureSilo1: {"_type": "FlowSilo", "sink": "AdmixtureFlowmeter1"}
AggregateSilo3: {"_type": "Silo", "sink": "Mixer1"}
AggregateSilo4: {"_type": "Silo"}
AggregateSilo5: {"_type": "Silo", "sink": null}
WaterAdditionalSilo: {"_type": "Silo", "sink": "WaterBin1"}
AggregateBin2: {"_type": "Bin", "sink": "AggregateScale2"}
CementSilo102: {"_type": "Silo", "sink": "CementBin3"}
)");
  const Record stru = structure_from_structure_hjson_pre(dir / "structure.hjson");
  // CementSilo102 also reads as index 2, so its bin 3 replaces the 1 of CementSilo2 while the
  // entry stays first.
  EXPECT_EQ(
      silo_to_bin_from_structure(stru).entries(),
      (std::vector<SiloBin>{{"Cement", 2, 3}, {"Admixture", 1, 1}, {"Aggregate", 3, 1}}));
}

TEST(SiloToBinFromStructure, SiloWithoutMaterialAndBadFilesAreErrors) {
  // The node is a silo by its type, but its key begins with none of the four materials.
  const Record stru =
      Record::parse(R"({"LiftSilo1": {"_type": "Silo", "sink": "Mixer1"}})");
  EXPECT_THROW(silo_to_bin_from_structure(stru), Error);
  testing::ScratchDir dir;
  testing::write_file(dir / "bad.hjson", "{ a: [1, 2 }");
  EXPECT_THROW(structure_from_structure_hjson_pre(dir / "bad.hjson"), Error);
  EXPECT_THROW(structure_from_structure_hjson_pre(dir / "missing.hjson"), Error);
}

}  // namespace
}  // namespace korlib
