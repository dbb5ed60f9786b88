/*
 * Checks the placement rules at two levels. The plain tests hand small record tables straight to
 * the rules and touch no shared state. The fixture tests write catalogue and placement files to a
 * temporary tree, point glo at them and compare the fill data as records with the same data as
 * page text. Files and glo.placements are deliberately given different contents there, because a
 * silo's shown values come from the file while its tag and minor silo candidates come from the
 * table in memory.
 */
#include "kordosel/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kordosel/state.h"
#include "korlib/error.h"
#include "korlib/utils/json_text.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::Record;
using korlib::SiloToBin;

// The type doubles as the subtype, which works for names that are both, such as "Aggregate". A
// null name also nulls the subtype, as in an empty silo, whereas an empty string name keeps it.
Record placed(const char* type, Record name, Record minor = nullptr) {
  return Record::object({{"type", type},
                         {"subtype", name.is_null() ? Record() : Record(type)},
                         {"name", name},
                         {"name_long", name},
                         {"silo_minor", minor},
                         {"substitution", 0}});
}

TEST(Catalogue, SubtypesFromSectionNamesAndRequiredKeys) {
  korlib::testing::PlantTree tree;
  // Section names give the subtypes by losing their number, and the byte 0xED in the last name has
  // to come out as the two UTF-8 bytes C3 AD in the dump below.
  tree.write(
      "comm/material.ini",
      "[CleanWater1]\nName=V\nLongName=Voda\n\n[Addition2]\nName=P\nLongName=Pop\n\n"
      "[Aggregate1]\nName=0/4\nLongName=P\xEDsek\n");
  const Record m = load_materials(tree.path("comm/material.ini").string());
  EXPECT_EQ(m.dump(),
            R"({"CleanWater1":{"name":"V","name_long":"Voda","subtype":"CleanWater"},)"
            R"("Addition2":{"name":"P","name_long":"Pop","subtype":"Addition"},)"
            R"("Aggregate1":{"name":"0/4","name_long":"P)"
            "\xC3\xAD"
            R"(sek","subtype":"Aggregate"}})");
  // Type and subtype are different names here: CleanWater counts as a Water material and Addition
  // as a Cement one, so neither lookup would succeed by comparing the two strings.
  EXPECT_EQ(get_possible_materials(m, "Water").size(), 1u);
  EXPECT_EQ(get_possible_materials(m, "Cement")[0]["name"], "P");
  EXPECT_TRUE(load_materials(tree.path("comm/none.ini").string()).empty());

  // One unknown subtype, then a section without LongName, then one without Name. Each must fail
  // the load as a whole, with an error that names the file.
  for (const char* bad : {"[Sand1]\nName=a\nLongName=b\n", "[Aggregate1]\nName=a\n",
                          "[Aggregate1]\nLongName=b\n"}) {
    tree.write("comm/bad.ini", bad);
    try {
      load_materials(tree.path("comm/bad.ini").string());
      // Reached only when the load did not throw. It records the failure without leaving the loop,
      // so the remaining bad inputs are still tried.
      ADD_FAILURE() << bad;
    } catch (const korlib::Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("bad.ini")) << bad;
    }
  }
}

TEST(Catalogue, PlacementsOfUnknownMaterialsAreDropped) {
  const Record materials = Record::object(
      {{"Aggregate1", {{"name", "0/4"}, {"name_long", "x"}, {"subtype", "Aggregate"}}}});
  Record table = Record::object();
  // Silo 2 names a material the catalogue lacks, and silo 5 differs from "0/4" by a trailing space
  // only, which is enough since names are compared exactly. Silos 3 and 4 hold no material, so
  // there is nothing to look up and they stay.
  table["AggregateSilo1"] = placed("Aggregate", "0/4");
  table["AggregateSilo2"] = placed("Aggregate", "X");
  table["AggregateSilo3"] = placed("Aggregate", "");
  table["AggregateSilo4"] = placed("Aggregate", nullptr);
  table["AggregateSilo5"] = placed("Aggregate", "0/4 ");
  const Record kept = filter_out_wrong_placements(table, materials);
  std::vector<std::string> keys;
  for (const auto& [k, v] : kept.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"AggregateSilo1", "AggregateSilo3",
                                            "AggregateSilo4"}));
}

TEST(MinorSilos, CandidatesAndBackingSilos) {
  // Aggregate 3 stands before 2 so that the expected {2, 3} proves the sorting. Aggregate 3 and
  // both cement silos have no record in the table, which counts as empty.
  const SiloToBin mapping{{"Aggregate", 1, 1},
                          {"Aggregate", 3, 1},
                          {"Aggregate", 2, 1},
                          {"Cement", 1, 1},
                          {"Cement", 2, 1}};
  Record table = Record::object();
  // Backing is recorded as the pair (Aggregate, 2), so cement silo 2 remains free and is still
  // offered to cement silo 1.
  table["AggregateSilo1"] = placed("Aggregate", "0/4", 2);
  table["AggregateSilo2"] = placed("Aggregate", nullptr);
  const struct {
    const char* k;
    std::vector<int> candidates;
    bool is_minor;
  } cases[] = {
      {"AggregateSilo1", {2, 3}, false},  // its own minor silo stays offered
      {"AggregateSilo3", {}, false},      // 1 holds a material, 2 backs silo 1
      {"AggregateSilo2", {3}, true},
      {"CementSilo1", {2}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_possible_minor_silos(c.k, mapping, table), c.candidates) << c.k;
    EXPECT_EQ(is_minor_silo(c.k, table), c.is_minor) << c.k;
  }
  // A silo that names its own number counts as backing a silo too: the check looks only for the
  // pair of type and number, not at whose record holds it.
  table["AggregateSilo3"] = placed("Aggregate", "8/16", 3);
  EXPECT_TRUE(is_minor_silo("AggregateSilo3", table));
}

// The tag a page sends back with a save: the same for the same content in
// either field order (file or front end) and with absent or null fields,
// different as soon as any value differs.
TEST(PlacementTag, FollowsTheContentOnly) {
  const Record saved = Record::object({{"type", "Aggregate"},
                                       {"silo_minor", nullptr},
                                       {"substitution", 0},
                                       {"name", "0/4"},
                                       {"name_long", "Pisek"},
                                       {"subtype", "Aggregate"}});
  const Record from_file = Record::object({{"type", "Aggregate"},
                                           {"subtype", "Aggregate"},
                                           {"name", "0/4"},
                                           {"name_long", "Pisek"},
                                           {"silo_minor", nullptr},
                                           {"substitution", 0}});
  EXPECT_EQ(placement_tag(saved), placement_tag(from_file));
  EXPECT_EQ(placement_tag(Record::object({{"type", "Cement"}, {"substitution", 0}})),
            placement_tag(Record::object(
                {{"type", "Cement"}, {"substitution", 0}, {"name", nullptr}})));
  // A null record and an empty object both read as null in all tagged fields, so a silo without a
  // record has the same tag as one with an empty record.
  EXPECT_EQ(placement_tag(Record()), placement_tag(Record::object()));
  // The last entry sets substitution from 0 to null: zero is a value with its own text, unlike a
  // missing field, and must change the tag.
  const std::pair<const char*, Record> changes[] = {
      {"type", "Cement"},       {"silo_minor", 2},    {"substitution", 1},
      {"name", "0/2"},          {"name_long", "Pis"}, {"subtype", "Addition"},
      {"substitution", nullptr}};
  for (const auto& [field, value] : changes) {
    Record other = saved;
    other[field] = value;
    EXPECT_NE(placement_tag(other), placement_tag(saved)) << field << " " << value.dump();
  }
}

class FillDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("comm/material.ini",
                "[Aggregate1]\nName=0/4\nLongName=Pisek "
                "0/4\n\n[Cement1]\nName=C\nLongName=CEM\n");
    tree_.write(
        "comm/placemnt.ini",
        "[Aggregate_Bin1_Silo1]\nName=0/4\nLongName=Pisek 0/4\nType=Aggregate\n"
        "Silo_Minor=\nSubstitution=0\n\n"
        "[AggregateSilo2]\nName=\nLongName=\nType=\nSilo_Minor=\nSubstitution=\n");
    // glo is global and outlives a single test, so it is reset first to drop what an earlier test
    // left in it.
    glo = AppState{};
    glo.silo_to_bin = SiloToBin{{"Aggregate", 1, 1}, {"Aggregate", 2, 1}};
    glo.placement_ini_fn = tree_.path("comm/placemnt.ini").string();
    glo.material_ini_fn = tree_.path("comm/material.ini").string();
    // Only silo 1 has a record in memory. Silo 2 is therefore empty to the rules and can back silo
    // 1.
    glo.placements = Record::object({{"AggregateSilo1", placed("Aggregate", "0/4")}});
  }
  korlib::testing::PlantTree tree_;
};

TEST_F(FillDataTest, OneRecordPerSiloFromTheFilesAsTheyAreNow) {
  // Legacy sections only count with a mapping: silo 1 shows empty until the
  // first save writes its silo section; the rules use the table in memory.
  Record fill = get_fill_data();
  // Asserted rather than expected, since the checks below index into the records.
  ASSERT_EQ(fill.size(), 2u);
  // The tag is that of the record in memory, which a save would replace.
  EXPECT_EQ(
      korlib::Record(fill[0]).dump(),
      R"({"k":"AggregateSilo1","title":"{Aggregate} 1","material_type":"Aggregate","_bin":1,)"
      R"("_possible_materials":[{"name":"0/4","name_long":"Pisek 0/4","subtype":"Aggregate"}],)"
      R"("_possible_minor_silos":[2],"silo_minor":null,"substitution":null,)"
      R"("_is_minor_silo":false,"_mat_name":null,"_mat_name_long":null,"_mat_subtype":null,)"
      R"("_tag":")" +
          placement_tag(glo.placements["AggregateSilo1"]) + R"("})");

  // The section is now named by the silo key, so it is read even without a mapping. glo.placements
  // stays as it was, and the values checked below can come only from the file.
  tree_.write("comm/placemnt.ini",
              "[AggregateSilo1]\nName=0/4\nLongName=Pisek 0/4\nType=Aggregate\n"
              "Silo_Minor=2\nSubstitution=1\n");
  tree_.write("comm/material.ini",
              "[Aggregate1]\nName=0/4\nLongName=Pisek "
              "0/4\n\n[Aggregate2]\nName=4/8\nLongName=S\n");
  fill = get_fill_data();
  EXPECT_EQ(fill[0]["silo_minor"], 2);
  EXPECT_EQ(fill[0]["substitution"], 1);
  EXPECT_EQ(fill[0]["_mat_name"], "0/4");
  EXPECT_EQ(fill[0]["_possible_materials"].size(), 2u);
  // Every silo of a type offers the same list, the type's last one too.
  EXPECT_EQ(fill[1]["_possible_materials"], fill[0]["_possible_materials"]);
}

// The page's text is the records' text byte for byte, with the types'
// silos interleaved so that each list is written once and repeated; it is
// worked out again only when a file or the table changed.
TEST_F(FillDataTest, PageTextIsTheRecordsText) {
  tree_.write("comm/material.ini",
              "[Aggregate1]\nName=0/4\nLongName=P\xEDsek 0/4\n\n[Cement1]\nName=C\n"
              "LongName=CEM\n\n[Addition1]\nName=Pop\nLongName=Popil\xE9k\n\n"
              "[Aggregate2]\nName=4/8\nLongName=\x8Aterk\n");
  // With Aggregate and Cement alternating, the silos point at lists 0, 1, 0, 1. The cement list
  // holds two materials, C and the Addition one.
  glo.silo_to_bin = SiloToBin{
      {"Aggregate", 1, 1}, {"Cement", 1, 2}, {"Aggregate", 2, 1}, {"Cement", 2, 2}};
  const auto text = get_fill_data_json();
  EXPECT_EQ(*text, korlib::to_json_text(get_fill_data()));
  EXPECT_THAT(*text, ::testing::HasSubstr(R"("_possible_materials": [{"name": "C", )"));
  // Compares the shared pointers, not the texts: the remembered answer itself must come back, not
  // an equal one built anew.
  EXPECT_EQ(get_fill_data_json(), text) << "nothing changed: the same answer";

  tree_.write("comm/placemnt.ini",
              "[CementSilo2]\nName=C\nLongName=CEM\nType=Cement\nSilo_Minor=1\n"
              "Substitution=1\n");
  const auto changed = get_fill_data_json();
  EXPECT_NE(*changed, *text);
  EXPECT_EQ(*changed, korlib::to_json_text(get_fill_data()));
  {
    // The block ends the lock before the next call, which takes the same lock itself.
    std::lock_guard lock(placement_lock);
    // Neither file changes here. Cement silo 1 gets another tag, and silo 2 now backs it and loses
    // silo 1 as a candidate, because that one holds a material.
    glo.placements["CementSilo1"] = placed("Cement", "C", 2);
  }
  EXPECT_NE(*get_fill_data_json(), *changed) << "the table in memory changed";
  EXPECT_EQ(*get_fill_data_json(), korlib::to_json_text(get_fill_data()));
}

TEST_F(FillDataTest, EmptyMappingAndUnsetStateAndBadCatalogue) {
  glo.silo_to_bin = SiloToBin{};
  EXPECT_EQ(get_fill_data(), Record::array());
  // The mapping is still empty, yet the call throws: the catalogue is parsed before the silos are
  // gone through.
  tree_.write("comm/material.ini", "[Sand1]\nName=a\nLongName=b\n");
  EXPECT_THROW(get_fill_data(), korlib::Error);
  // A fresh state has no file paths, which is refused before a file is read.
  glo = AppState{};
  EXPECT_THROW(get_fill_data(), korlib::Error);
}

}  // namespace
}  // namespace kordosel
