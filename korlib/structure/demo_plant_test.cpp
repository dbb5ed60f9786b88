// The demo installation's legacy plant moved to a structure file: derived,
// saved as `kor structure` prints it, and read back as dosel --kor400 reads
// a structure file, it gives the silos and bins that desktop mode reads from
// base.ini.
#include <gtest/gtest.h>

#include "korlib/silo_to_bin.h"
#include "korlib/structure/derivation.h"
#include "korlib/structure/structure_file.h"
#include "korlib/utils/json_text.h"
#include "testing/testing.h"

namespace korlib {
namespace {

const std::string kDemoSet = std::string(KOR_SOURCE_DIR) + "/demo/set/";

TEST(DemoPlant, DerivedStructureFileGivesTheSilosOfBaseIni) {
  const Record stru = structure_from_base_ini_pre(
      kDemoSet + "base.ini", kDemoSet + "parameters.ini", kDemoSet + "settings.ini");
  testing::ScratchDir dir;
  const std::string fn = dir / "structure.hjson";
  testing::write_file(fn, to_json_text(stru) + "\n");

  const Record reread = structure_from_structure_hjson_pre(fn);
  EXPECT_EQ(to_json_text(reread), to_json_text(stru));
  const SiloToBin from_base = load_silo_to_bin_mapping(kDemoSet + "base.ini");
  ASSERT_EQ(from_base.size(), 9u);  // the demo's silos, as its base.ini says
  // The same silos in the same bins. The structure lists materials in the
  // derivation's order (Aggregate, Admixture, Cement, Water), base.ini in
  // its own (Aggregate, Cement, Water, Admixture).
  const SiloToBin from_structure = silo_to_bin_from_structure(reread);
  EXPECT_EQ(from_structure.size(), from_base.size());
  for (const SiloBin& e : from_base.entries()) {
    EXPECT_EQ(from_structure.bin(e.type, e.silo), e.bin) << e.type << " silo " << e.silo;
  }
  EXPECT_EQ(reread["General"]["__plant_name"], "Betonárna Demo");

  // The whole plant links up: every sink and scale names a node.
  EXPECT_NO_THROW(
      structure_from_base_ini(kDemoSet + "base.ini", kDemoSet + "parameters.ini",
                              kDemoSet + "settings.ini", generic_cls_factory(stru)));
}

}  // namespace
}  // namespace korlib
