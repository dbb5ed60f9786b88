/*
 * Checks the record writers by comparing the complete text of the resulting document or file, so
 * that order, blank lines and untouched entries count too. Failing calls are followed by a
 * comparison with the text from before.
 */
#include "korlib/dict_ini.h"

#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "testing/testing.h"

namespace korlib::utils {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

TEST(UtilsWriters, DictToIniSkipsUnderscoreKeysAndWritesBooleansAsDigits) {
  KorConfigParser ini;
  dict_to_ini({{"On", true},
               {"Off", false},
               {"Empty", nullptr},
               {"Weight", 0.25},
               {"_type", "Cement"},
               {"List", {1, "a"}},
               {"Map", {{"k", 1.0}}}},
              ini, "S");
  // A second call on the same section adds to it; only the prefixed key is new, and _k_orig is
  // skipped even with a prefix given.
  dict_to_ini({{"Weight", 2}, {"_k_orig", "Cement0"}}, ini, "S", "Cement0");
  EXPECT_EQ(ini.to_text(),
            with_system_line_ends("[S]\nOn=1\nOff=0\nEmpty=\nWeight=0.25\nList=[1, "
                                  "\"a\"]\nMap={\"k\": 1.0}\n"
                                  "Cement0_Weight=2\n\n"));
}

// ID is replaced in its place and Old, which the record does not mention, stays.
TEST(UtilsWriters, NestedDictToIniSpreadsMaterialLists) {
  KorConfigParser ini = KorConfigParser::from_bytes("[S]\nID=1\nOld=x\n");
  nested_dict_to_ini({{"ID", 2},
                      {"_t", 1.0},
                      {"materials",
                       {{{"Weight", 1.5},
                         {"Dry", true},
                         {"_k_orig", "Aggregate3"},
                         {"_type", "Aggregate"}}}}},
                     ini, "S");
  EXPECT_EQ(ini.to_text(),
            with_system_line_ends(
                "[S]\nID=2\nOld=x\nAggregate3_Weight=1.5\nAggregate3_Dry=1\n\n"));

  // The element has no _k_orig. The text must not change at all, so the valid ID=3 may not be
  // stored either.
  const std::string before = ini.to_text();
  EXPECT_THROW(nested_dict_to_ini({{"ID", 3}, {"m", {{{"Weight", 1}}}}}, ini, "S"),
               Error);
  EXPECT_EQ(ini.to_text(), before);
}

TEST(UtilsWriters, FileFormsKeepTheRestAndLeaveTheFileOnFailure) {
  ScratchDir dir;
  const std::string path = dir / "settings.ini";
  // 0x8A is a cp1250 letter that is not valid UTF-8 on its own; it must come back as the same
  // byte.
  write_file(path, "[A]\nk=1\n[S]\nx=\x8A\n");
  dict_to_ini_f({{"y", true}}, path, "S");
  nested_dict_to_ini_f({{"z", false}}, path, "T");
  EXPECT_EQ(read_file(path),
            with_system_line_ends("[A]\nk=1\n\n[S]\nx=\x8A\ny=1\n\n[T]\nz=0\n\n"));

  // U+20BD has no byte in cp1250, so the call fails and the file must keep its bytes.
  const std::string before = read_file(path);
  EXPECT_THROW(dict_to_ini_f({{"y", "\u20bd"}}, path, "S"), Error);
  EXPECT_EQ(read_file(path), before);

  // The file does not exist yet and is created with just this section.
  dict_to_ini_f({{"a", 1}}, dir / "new.ini", "N", "Water0");
  EXPECT_EQ(read_file(dir / "new.ini"), with_system_line_ends("[N]\nWater0_a=1\n\n"));
}

}  // namespace
}  // namespace korlib::utils
