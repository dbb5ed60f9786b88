// dosel built for web mode alone, started for a legacy plant: it refuses at
// once, names the way to web mode, and leaves the plant's files as they are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kordosel/desktop.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::testing::PlantTree;
using ::testing::HasSubstr;

TEST(NoDesktop, LegacyPlantIsRefusedBeforeAnyFileIsTouched) {
  PlantTree tree;
  tree.make_legacy_plant();
  tree.write("dosel/quit", "");
  const std::string placement = tree.read("comm/placemnt.ini");

  const auto r = tree.run(DOSEL_EXE, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(std::string("CRITICAL: ") + kNoDesktopRefusal));
  EXPECT_THAT(r.err, HasSubstr("kor migrate"));
  EXPECT_THAT(r.err, HasSubstr("--kor400"));
  // No first history record, no rewrite of the placement file, and the
  // quit file an operator left is not consumed either.
  EXPECT_FALSE(tree.exists("dosel/placement_history.jsons"));
  EXPECT_EQ(tree.read("comm/placemnt.ini"), placement);
  EXPECT_TRUE(tree.exists("dosel/quit"));
}

}  // namespace
}  // namespace kordosel
